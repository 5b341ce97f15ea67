// Straight colour from premultiplied colour and back, for bindings whose hosts hand over
// premultiplied pixels: the engine filters straight colour only. Integer channels span
// their whole range here (8 bits: 255, 16 bits: 65535 as OpenFX and NumPy store them).
#pragma once

#include <cstdint>
#include <type_traits>

namespace premultiply {

// Straight colour from premultiplied colour c and alpha a. Integer depths round to the
// nearest value (the straight value at most white); a colour under alpha 0 is 0.
template <typename Channel>
inline Channel Unpremultiply(Channel c, Channel a) {
  if constexpr (std::is_integral_v<Channel>) {
    constexpr uint64_t kWhite = std::is_same_v<Channel, uint8_t> ? 255 : 65535;
    if (a == 0) return 0;
    const uint64_t v = (2 * uint64_t{c} * kWhite + a) / (2 * uint64_t{a});
    return static_cast<Channel>(v < kWhite ? v : kWhite);
  } else {
    return a == 0.0f ? 0.0f : c / a;
  }
}

// Premultiplied colour from straight colour c and alpha a, rounded to the nearest value.
template <typename Channel>
inline Channel Premultiply(Channel c, Channel a) {
  if constexpr (std::is_integral_v<Channel>) {
    constexpr uint64_t kWhite = std::is_same_v<Channel, uint8_t> ? 255 : 65535;
    // White is odd, so c x a / white is never half-way between two integers.
    return static_cast<Channel>((uint64_t{c} * a + kWhite / 2) / kWhite);
  } else {
    return c * a;
  }
}

}  // namespace premultiply
