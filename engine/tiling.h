// Edge modes and the mapping of one layer coordinate that falls outside the layer.
#pragma once

#include <cstdint>

// The Tiling popup's 1-based value. Any other value behaves as Off.
enum TilingMode : int32_t {
  Off = 1,
  Repeat = 2,
  Mirror = 3,
  Slide = 4,
};

// Maps coordinate v against a layer side of `size` pixels: a coordinate in [0, size), or
// -1 for "no pixel". Inside the layer this costs two comparisons; only Repeat and Mirror
// outside the layer divide, and only beyond one period on either side of it: a
// coordinate within one period of the layer (where a render's shifts put nearly every
// read) is brought into it by one addition or subtraction, which gives the remainder the
// division would.
inline int32_t TileCoord(int32_t v, int32_t size, int32_t mode) {
  if (v >= 0 && v < size) return v;
  if (size < 1) return -1;
  switch (mode) {
    case Slide:
      return v >= 0 ? size - 1 : 0;
    case Mirror: {
      // Twice the size is formed in 64 bits so that sides of 2^30 pixels and more stay
      // defined; below that the result is the same as in 32 bits.
      const int64_t p = 2 * int64_t{size};
      int64_t m = int64_t{v};
      if (m < 0) {
        m += p;
      } else if (m >= p) {
        m -= p;
      }
      if (m < 0 || m >= p) {
        m = int64_t{v} % p;
        if (m < 0) m += p;
      }
      return static_cast<int32_t>(m < size ? m : p - 1 - m);
    }
    case Repeat: {
      // v + size and v - size cannot overflow: size is positive, and v is negative or at
      // least size.
      int32_t m = v < 0 ? v + size : v - size;
      if (m < 0 || m >= size) {
        m = v % size;
        if (m < 0) m += size;
      }
      return m;
    }
    default:
      return -1;
  }
}
