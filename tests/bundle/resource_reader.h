// A reader of classic resource files and of the host's property lists, strict enough
// that any byte out of place in the bundle's resource descriptor is reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rsrc {

using Bytes = std::vector<uint8_t>;

std::string FourCCText(uint32_t code);

struct Resource {
  uint32_t type = 0;
  int16_t id = 0;
  bool has_name = false;
  std::string name;
  uint8_t attributes = 0;
  Bytes data;
};

// Every resource of a file, in map order. Throws std::runtime_error when an offset or a
// length points outside its area or the map disagrees with the header.
std::vector<Resource> ReadResourceFile(const Bytes& file);

struct Property {
  uint32_t vendor = 0;
  uint32_t key = 0;
  uint32_t id = 0;
  Bytes data;  // without the padding
};

struct PropertyList {
  uint32_t version = 0;
  std::vector<Property> properties;
};

// Throws std::runtime_error unless the list is exactly its declared properties, each
// padded with zeros to a multiple of four bytes.
PropertyList ReadPropertyList(const Bytes& data);

// Property data as one value; throws std::runtime_error when the data has another size.
std::string PascalString(const Bytes& data);
uint32_t U32(const Bytes& data);
uint16_t U16(const Bytes& data);
// Two 16-bit numbers, the first in the high half.
struct VersionPair {
  uint16_t major = 0, minor = 0;
};
VersionPair U16Pair(const Bytes& data);

}  // namespace rsrc
