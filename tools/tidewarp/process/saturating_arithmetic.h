// Sums and products of byte counts that stop at UINT64_MAX instead of wrapping: sizes a
// header claims may be anything, and a wrapped one would pass a check it should fail.
#pragma once

#include <cstdint>
#include <limits>

namespace tidewarp {

inline uint64_t SaturatingMultiply(uint64_t a, uint64_t b) {
  if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) {
    return std::numeric_limits<uint64_t>::max();
  }
  return a * b;
}

inline uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

}  // namespace tidewarp
