/*
 * Decodes big-endian resource files and property lists from a byte buffer in memory, throwing
 * std::runtime_error through Fail at the first inconsistency. Reads go through a Cursor confined
 * to one named area, so a bad offset or length is reported with that area's name. ReadResourceFile
 * checks the header first, then follows offsets from the map to types, references, names and data.
 * ReadPropertyList runs straight through its input, and the small converters at the end turn one
 * property's bytes into a value.
 */
#include "resource_reader.h"

#include <stdexcept>

namespace rsrc {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what);
}

// Reads big-endian values from [begin, end) of a buffer; reading past `end` fails.
class Cursor {
 public:
  Cursor(const Bytes& bytes, size_t begin, size_t end, const char* area)
      : bytes_(bytes), pos_(begin), end_(end), area_(area) {
    // Establishes pos_ <= end_ <= bytes.size(), which Need relies on. An empty range is accepted;
    // only a read from it fails.
    if (begin > end || end > bytes.size()) Fail(std::string(area) + " lies outside the file");
  }

  uint32_t Read(int count) {
    Need(size_t(count));
    uint32_t value = 0;
    // The first byte ends up highest: 0x12 then 0x34 gives 0x1234. Counts above 4 would shift the
    // leading bytes out.
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes_[pos_++];
    return value;
  }
  Bytes Take(size_t count) {
    Need(count);
    Bytes out(bytes_.begin() + long(pos_), bytes_.begin() + long(pos_ + count));
    pos_ += count;
    return out;
  }
  size_t pos() const { return pos_; }
  size_t remaining() const { return end_ - pos_; }

 private:
  void Need(size_t count) const {
    // Compares with the remaining length because pos_ + count could wrap for a huge count; end_ -
    // pos_ cannot go below zero.
    if (count > end_ - pos_) Fail(std::string(area_) + " ends too early");
  }

  // Held by reference, so the buffer must outlive the cursor.
  const Bytes& bytes_;
  size_t pos_, end_;
  const char* area_;
};

}  // namespace

std::string FourCCText(uint32_t code) {
  return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

std::vector<Resource> ReadResourceFile(const Bytes& file) {
  Cursor header(file, 0, 16, "header");
  const uint32_t data_offset = header.Read(4);
  const uint32_t map_offset = header.Read(4);
  const uint32_t data_length = header.Read(4);
  const uint32_t map_length = header.Read(4);
  if (data_offset < 16 || uint64_t(data_offset) + data_length > map_offset) {
    Fail("resource data overlaps the header or the map");
  }
  if (uint64_t(map_offset) + map_length != file.size()) Fail("the map does not end the file");

  Cursor map(file, map_offset, map_offset + map_length, "map");
  if (map.Take(16) != Bytes(file.begin(), file.begin() + 16)) {
    Fail("the map's copy of the header differs");
  }
  map.Read(4);  // next map handle
  map.Read(2);  // file reference number
  map.Read(2);  // attributes
  const uint32_t type_list_offset = map.Read(2);
  const uint32_t name_list_offset = map.Read(2);
  if (name_list_offset > map_length) Fail("name list outside the map");

  const size_t type_list = map_offset + type_list_offset;
  Cursor types(file, type_list, map_offset + map_length, "type list");
  // The file stores the count minus one. The mask turns a stored 0xFFFF into 0, an empty list,
  // where 0 means one type.
  const uint32_t type_count = (types.Read(2) + 1) & 0xFFFF;
  std::vector<Resource> resources;
  for (uint32_t t = 0; t < type_count; ++t) {
    const uint32_t type = types.Read(4);
    // Also stored minus one but not masked, so 0xFFFF means 65536 references.
    const uint32_t count = types.Read(2) + 1;
    const uint32_t references_offset = types.Read(2);
    // Reference offsets count from the start of the type list, its count field included. A
    // separate cursor leaves `types` at the next type entry.
    Cursor refs(file, type_list + references_offset, map_offset + map_length, "reference list");
    for (uint32_t r = 0; r < count; ++r) {
      Resource res;
      res.type = type;
      res.id = int16_t(refs.Read(2));
      const uint32_t name_offset = refs.Read(2);
      res.attributes = uint8_t(refs.Read(1));
      const uint32_t entry_offset = refs.Read(3);
      refs.Read(4);  // handle
      // 0xFFFF marks a resource without a name; a zero-length name still sets has_name.
      if (name_offset != 0xFFFF) {
        Cursor name(file, map_offset + name_list_offset + name_offset, map_offset + map_length,
                    "resource name");
        const Bytes text = name.Take(name.Read(1));
        res.has_name = true;
        res.name.assign(text.begin(), text.end());
      }
      Cursor entry(file, data_offset + entry_offset, data_offset + data_length, "resource data");
      // The data starts with its own four-byte length, which is read before Take runs.
      res.data = entry.Take(entry.Read(4));
      resources.push_back(std::move(res));
    }
  }
  return resources;
}

PropertyList ReadPropertyList(const Bytes& data) {
  Cursor in(data, 0, data.size(), "property list");
  PropertyList list;
  list.version = in.Read(4);
  const uint32_t count = in.Read(4);
  for (uint32_t i = 0; i < count; ++i) {
    Property p;
    p.vendor = in.Read(4);
    p.key = in.Read(4);
    p.id = in.Read(4);
    const uint32_t length = in.Read(4);
    p.data = in.Take(length);
    // The outer % 4 gives no padding for aligned lengths: 5 needs 3 bytes, 8 needs 0.
    for (const uint8_t pad : in.Take((4 - length % 4) % 4)) {
      if (pad != 0) Fail("property " + FourCCText(p.key) + " is padded with nonzero bytes");
    }
    list.properties.push_back(std::move(p));
  }
  if (in.remaining() != 0) Fail("bytes after the last property");
  return list;
}

std::string PascalString(const Bytes& data) {
  // The first byte must count exactly the bytes after it: {2, 'a', 'b'} gives "ab". The empty test
  // comes first because data[0] needs an element.
  if (data.empty() || data[0] + 1u != data.size()) Fail("not one Pascal string");
  return std::string(data.begin() + 1, data.end());
}

uint32_t U32(const Bytes& data) {
  if (data.size() != 4) Fail("not a 32-bit value");
  return Cursor(data, 0, 4, "value").Read(4);
}

uint16_t U16(const Bytes& data) {
  if (data.size() != 2) Fail("not a 16-bit value");
  return uint16_t(Cursor(data, 0, 2, "value").Read(2));
}

VersionPair U16Pair(const Bytes& data) {
  // U32 enforces the four-byte size; 0x00010002 splits into 1 and 2.
  const uint32_t both = U32(data);
  return {uint16_t(both >> 16), uint16_t(both)};
}

}  // namespace rsrc
