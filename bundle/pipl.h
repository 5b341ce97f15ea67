// The effect's resource descriptor (its PiPL resource) and the classic resource file that
// carries it in the bundle's data fork, both as big-endian bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "effect_identity.h"

namespace pipl {

using Bytes = std::vector<uint8_t>;

// The resource id under which the host looks for an effect's property list.
inline constexpr int16_t kResourceId = 16000;

// Four characters as a 32-bit code, the first in the most significant byte.
constexpr uint32_t FourCC(const char (&text)[5]) {
  return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
         (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// The property list that declares `id` to the host. Throws std::invalid_argument when a
// text does not fit a Pascal string.
Bytes PropertyList(const EffectIdentity& id);

// A resource file holding one resource of `type` under `resource_id`, without a name.
Bytes ResourceFile(uint32_t type, int16_t resource_id, const Bytes& data);

}  // namespace pipl
