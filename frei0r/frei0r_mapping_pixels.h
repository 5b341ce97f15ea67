// frei0r's pixel order (a part of the frei0r mapping, whose entry is frei0r_mapping.h).
// frei0r frames hold R, G, B, A bytes per pixel; the engine's 8-bit pixel holds A, R, G,
// B. The two orders differ by one rotation of the four bytes, which these loops do a row
// at a time (plain shifts of 32-bit words, which the compiler vectorises).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pixel_order {

// Read as a little- or big-endian word, a rotation of the bytes in memory by one place
// is a rotation of the word by 8 bits; which way depends on the byte order.
inline uint32_t MoveLastByteFirst(uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return (v << 8) | (v >> 24);
#else
  return (v >> 8) | (v << 24);
#endif
}

inline uint32_t MoveFirstByteLast(uint32_t v) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return (v >> 8) | (v << 24);
#else
  return (v << 8) | (v >> 24);
#endif
}

// Each of `count` 4-byte pixels from `in`, its word moved by `move`, to `out`; the two
// ranges do not overlap, or are the same.
template <uint32_t (*move)(uint32_t)>
inline void MoveBytes(const unsigned char* in, unsigned char* out, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, in + 4 * i, 4);
    v = move(v);
    std::memcpy(out + 4 * i, &v, 4);
  }
}

// R, G, B, A to A, R, G, B for `count` pixels; the two ranges do not overlap, or are the
// same.
inline void RgbaToArgb(const void* from, void* to, size_t count) {
  MoveBytes<MoveLastByteFirst>(static_cast<const unsigned char*>(from),
                               static_cast<unsigned char*>(to), count);
}

// A, R, G, B to R, G, B, A for `count` pixels, in place.
inline void ArgbToRgbaInPlace(void* pixels, size_t count) {
  auto* p = static_cast<unsigned char*>(pixels);
  MoveBytes<MoveFirstByteLast>(p, p, count);
}

}  // namespace pixel_order
