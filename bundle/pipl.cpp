#include "pipl.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace pipl {
namespace {

class BigEndianWriter {
 public:
  void U8(uint8_t value) { bytes_.push_back(value); }
  void U16(uint16_t value) {
    U8(uint8_t(value >> 8));
    U8(uint8_t(value));
  }
  void U24(uint32_t value) {
    U8(uint8_t(value >> 16));
    U16(uint16_t(value));
  }
  void U32(uint32_t value) {
    U16(uint16_t(value >> 16));
    U16(uint16_t(value));
  }
  void Append(const Bytes& more) { bytes_.insert(bytes_.end(), more.begin(), more.end()); }
  void Zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }
  // A length byte, then the characters; no terminating zero.
  void PascalString(const char* text) {
    const size_t length = std::strlen(text);
    if (length > 255) {
      throw std::invalid_argument("text longer than 255 bytes: \"" + std::string(text) + "\"");
    }
    U8(uint8_t(length));
    bytes_.insert(bytes_.end(), text, text + length);
  }

  size_t size() const { return bytes_.size(); }
  Bytes Take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
};

// Every property of the list is filed under this vendor code.
constexpr uint32_t kVendor = FourCC("8BIM");
// Version of the property-list format that the properties below follow.
constexpr uint16_t kPiplVersionMajor = 2;
constexpr uint16_t kPiplVersionMinor = 0;

class PropertyListWriter {
 public:
  template <typename Fill>
  void Property(const char (&key)[5], Fill fill) {
    BigEndianWriter data;
    fill(data);
    const size_t length = data.size();
    list_.U32(kVendor);
    list_.U32(FourCC(key));
    list_.U32(0);  // property id
    list_.U32(uint32_t(length));
    list_.Append(data.Take());
    list_.Zeros((4 - length % 4) % 4);  // the length above leaves this padding out
    ++count_;
  }

  Bytes Finish() {
    BigEndianWriter out;
    out.U32(0);  // list version
    out.U32(count_);
    out.Append(list_.Take());
    return out.Take();
  }

 private:
  BigEndianWriter list_;
  uint32_t count_ = 0;
};

}  // namespace

Bytes PropertyList(const EffectIdentity& id) {
  PropertyListWriter list;
  list.Property("kind", [&](BigEndianWriter& w) { w.U32(uint32_t(id.kind)); });
  list.Property("name", [&](BigEndianWriter& w) { w.PascalString(id.display_name); });
  list.Property("catg", [&](BigEndianWriter& w) { w.PascalString(id.category); });
  list.Property("mi64", [&](BigEndianWriter& w) { w.PascalString(id.entry_point); });
  list.Property("ePVR", [&](BigEndianWriter& w) {
    w.U16(kPiplVersionMajor);
    w.U16(kPiplVersionMinor);
  });
  list.Property("eSVR", [&](BigEndianWriter& w) {
    w.U16(uint16_t(id.api_major));
    w.U16(uint16_t(id.api_minor));
  });
  list.Property("eVER", [&](BigEndianWriter& w) { w.U32(EffectVersion(id)); });
  list.Property("eINF", [&](BigEndianWriter& w) { w.U16(0); });
  list.Property("eGLO", [&](BigEndianWriter& w) { w.U32(uint32_t(id.out_flags)); });
  list.Property("eGL2", [&](BigEndianWriter& w) { w.U32(uint32_t(id.out_flags2)); });
  list.Property("eMNA", [&](BigEndianWriter& w) { w.PascalString(id.match_name); });
  list.Property("aeFL", [&](BigEndianWriter& w) { w.U32(uint32_t(id.reserved_info)); });
  list.Property("eURL", [&](BigEndianWriter& w) { w.PascalString(id.support_url); });
  return list.Finish();
}

Bytes ResourceFile(uint32_t type, int16_t resource_id, const Bytes& data) {
  // The classic layout: a header of four offsets and lengths, space reserved for the
  // system up to byte 256, the resource data, then the map that indexes it.
  constexpr uint32_t kHeaderSize = 16;
  constexpr uint32_t kDataOffset = 256;
  constexpr uint16_t kTypeListOffset = 28;   // from the map's start: after header copy and fields
  constexpr uint16_t kTypeListSize = 2 + 8;  // count, then one type entry
  constexpr uint16_t kReferenceSize = 12;
  constexpr uint16_t kNameListOffset = kTypeListOffset + kTypeListSize + kReferenceSize;
  constexpr uint16_t kNoName = 0xFFFF;

  const uint32_t data_length = 4 + uint32_t(data.size());
  const uint32_t map_offset = kDataOffset + data_length;
  const uint32_t map_length = kNameListOffset;  // the name list is empty

  BigEndianWriter header;
  header.U32(kDataOffset);
  header.U32(map_offset);
  header.U32(data_length);
  header.U32(map_length);
  const Bytes header_bytes = header.Take();

  BigEndianWriter file;
  file.Append(header_bytes);
  file.Zeros(kDataOffset - kHeaderSize);

  file.U32(uint32_t(data.size()));
  file.Append(data);

  file.Append(header_bytes);
  file.U32(0);  // the next map, filled in by the system when loaded
  file.U16(0);  // file reference number, likewise
  file.U16(0);  // attributes of the file
  file.U16(kTypeListOffset);
  file.U16(kNameListOffset);
  // Type list: the number of types less one, then each type with its number of resources
  // less one and the offset of its references from the start of the type list.
  file.U16(0);
  file.U32(type);
  file.U16(0);
  file.U16(kTypeListSize);
  // The one reference: id, name offset, attributes, offset of its data in the data area,
  // and a handle the system fills in when loaded.
  file.U16(uint16_t(resource_id));
  file.U16(kNoName);
  file.U8(0);
  file.U24(0);
  file.U32(0);
  return file.Take();
}

}  // namespace pipl
