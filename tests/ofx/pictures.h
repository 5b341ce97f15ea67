// Test pictures for the OpenFX tests: seeded pseudo-random channels at any depth.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "test_host.h"

namespace ofx_test {

// Channels from a seed; with `even_alpha`, every alpha is a multiple of 4 (so that a blend
// of two or four alphas with weights of halves or quarters is never half-way between two
// values). A few pixels are fully
// transparent with colour left in them. Float colours run a little beyond 0 and 1.
inline Picture RandomPicture(const OfxRectI& bounds, const std::string& depth, uint32_t seed,
                             bool even_alpha = true, bool top_down = false) {
  Picture p = Picture::Make(bounds, depth, top_down);
  uint32_t s = seed * 2654435761u + 12345u;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  const double white = depth == "OfxBitDepthByte"    ? 255.0
                       : depth == "OfxBitDepthShort" ? 65535.0
                                                     : 0.0;
  for (int y = bounds.y1; y < bounds.y2; ++y) {
    for (int x = bounds.x1; x < bounds.x2; ++x) {
      for (int c = 0; c < 4; ++c) {
        const uint32_t r = next();
        double v;
        if (white > 0.0) {
          v = static_cast<double>(r % static_cast<uint32_t>(white + 1));
          if (c == 3 && even_alpha) v = 4.0 * std::floor(v / 4.0);
          if (c == 3 && r % 11 == 0) v = 0.0;
        } else {
          v = static_cast<double>(r % 10000) / 8000.0 - 0.1;
          if (c == 3) v = static_cast<double>(r % 4097) / 4096.0;
          if (c == 3 && r % 11 == 0) v = 0.0;
        }
        p.SetChannel(x, y, c, v);
      }
    }
  }
  return p;
}

// A readable first difference between two pictures of the same bounds.
inline std::string FirstDifference(const Picture& a, const Picture& b) {
  for (int y = a.bounds.y1; y < a.bounds.y2; ++y) {
    for (int x = a.bounds.x1; x < a.bounds.x2; ++x) {
      for (int c = 0; c < 4; ++c) {
        const double p = a.Channel(x, y, c), q = b.Channel(x, y, c);
        if (!(p == q) && !(std::isnan(p) && std::isnan(q))) {
          return "(" + std::to_string(x) + ", " + std::to_string(y) + ") channel " +
                 std::to_string(c) + ": " + std::to_string(p) + " vs " + std::to_string(q);
        }
      }
    }
  }
  return "none";
}

inline bool SamePixels(const Picture& a, const Picture& b) {
  return FirstDifference(a, b) == "none";
}

}  // namespace ofx_test
