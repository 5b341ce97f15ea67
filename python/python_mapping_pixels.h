// NumPy's pixels against the engine's (a part of the Python mapping, whose entry is
// python_mapping.h). An array is (H, W) or (H, W, C) of uint8 (white 255), uint16 (white
// 65535, the whole range, as OpenFX's 16 bits) or float32 (white 1), its channels
//
//   C = 1  grey           red, green and blue all the grey, alpha opaque
//   C = 2  grey, alpha    the same, with its alpha
//   C = 3  R, G, B        alpha opaque
//   C = 4  R, G, B, A
//
// with straight alpha, or premultiplied alpha undone before and redone after the render
// as the OpenFX plug-in does. The engine renders R, G, B, A rows (engine/rows.h). An
// output without alpha (C = 1 or 3) shows the result over black, as the tool writes a
// file without alpha: the colour times alpha, rounded once; grey takes the red channel,
// which is the grey where the input was grey.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "premultiply.h"

namespace python_pixels {

template <typename Channel>
constexpr Channel Opaque() {
  if constexpr (std::is_same_v<Channel, uint8_t>) return 255;
  if constexpr (std::is_same_v<Channel, uint16_t>) return 65535;
  if constexpr (std::is_same_v<Channel, float>) return 1.0f;
}

// One channel at `p`, which need not be aligned (NumPy allows any strides).
template <typename Channel>
inline Channel Load(const char* p) {
  Channel c;
  std::memcpy(&c, p, sizeof c);
  return c;
}
template <typename Channel>
inline void Put(char* p, Channel c) {
  std::memcpy(p, &c, sizeof c);
}

// A pixel of C channels, `step` bytes apart, as R, G, B, A.
template <typename Channel>
inline void ToRgba(const char* p, int64_t channels, int64_t step, bool premultiplied,
                   Channel* rgba) {
  const Channel first = Load<Channel>(p);
  Channel r = first, g = first, b = first, a = Opaque<Channel>();
  if (channels == 2) a = Load<Channel>(p + step);
  if (channels >= 3) {
    g = Load<Channel>(p + step);
    b = Load<Channel>(p + 2 * step);
  }
  if (channels == 4) a = Load<Channel>(p + 3 * step);
  if (premultiplied && (channels == 2 || channels == 4)) {
    r = premultiply::Unpremultiply(r, a);
    g = premultiply::Unpremultiply(g, a);
    b = premultiply::Unpremultiply(b, a);
  }
  rgba[0] = r;
  rgba[1] = g;
  rgba[2] = b;
  rgba[3] = a;
}

// Colour c over black under alpha a: c x a in the channel's range, as the tool's writer
// puts a straight colour into a file without alpha (nearest value, half up; NaN 0).
template <typename Channel>
inline Channel OverBlack(Channel c, Channel a) {
  if constexpr (std::is_same_v<Channel, float>) {
    const double alpha = a;
    return static_cast<float>(double{c} * alpha + 0.0 * (1.0 - alpha));
  } else {
    constexpr double kWhite = Opaque<Channel>();
    const double alpha = a / kWhite;
    double v = (c / kWhite) * alpha + 0.0 * (1.0 - alpha);
    v = v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0;
    return static_cast<Channel>(std::floor(v * kWhite + 0.5));
  }
}

// An R, G, B, A pixel into C channels, `step` bytes apart.
template <typename Channel>
inline void FromRgba(const Channel* rgba, int64_t channels, int64_t step, bool premultiplied,
                     char* p) {
  const Channel a = rgba[3];
  switch (channels) {
    case 1:
      Put(p, OverBlack(rgba[0], a));
      return;
    case 2:
      Put(p, premultiplied ? premultiply::Premultiply(rgba[0], a) : rgba[0]);
      Put(p + step, a);
      return;
    case 3:
      for (int c = 0; c < 3; ++c) Put(p + c * step, OverBlack(rgba[c], a));
      return;
    default:
      for (int c = 0; c < 3; ++c) {
        Put(p + c * step, premultiplied ? premultiply::Premultiply(rgba[c], a) : rgba[c]);
      }
      Put(p + 3 * step, a);
      return;
  }
}

}  // namespace python_pixels
