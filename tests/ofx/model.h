// An independent model of what the effect does to a picture, for expected values: the
// displacement from the controls as the documentation states it, the four edge modes, and
// the alpha-weighted filter worked out exactly in integers (8 and 16 bits) or as plain
// double arithmetic (float), for shifts of whole and half pixels. It shares no code with
// the engine. Premultiplication is modelled as the plug-in promises: unpremultiply, the
// effect, premultiply.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "test_host.h"

namespace ofx_model {

using ofx_test::Picture;

// The picture's channel white, 0 for float.
inline double White(const Picture& p) {
  return p.depth == "OfxBitDepthByte" ? 255.0 : p.depth == "OfxBitDepthShort" ? 65535.0 : 0.0;
}

// Edge modes by the Tiling choice's index: 0 Off, 1 Repeat, 2 Mirror, 3 Slide. -1: none.
inline int Edge(int64_t v, int64_t n, int mode) {
  if (v >= 0 && v < n) return static_cast<int>(v);
  switch (mode) {
    case 1:
      return static_cast<int>(((v % n) + n) % n);
    case 2: {
      const int64_t m = ((v % (2 * n)) + 2 * n) % (2 * n);
      return static_cast<int>(m < n ? m : 2 * n - 1 - m);
    }
    case 3:
      return v < 0 ? 0 : static_cast<int>(n - 1);
    default:
      return -1;
  }
}

// Straight from premultiplied and back, rounded to the nearest integer in double.
inline Picture Unpremultiplied(const Picture& in) {
  Picture out = in;
  const double white = White(in);
  for (int y = in.bounds.y1; y < in.bounds.y2; ++y) {
    for (int x = in.bounds.x1; x < in.bounds.x2; ++x) {
      const double a = in.Channel(x, y, 3);
      for (int c = 0; c < 3; ++c) {
        const double v = in.Channel(x, y, c);
        double s;
        if (white == 0.0) {
          s = a == 0.0 ? 0.0 : static_cast<float>(v) / static_cast<float>(a);
        } else {
          s = a == 0.0 ? 0.0 : std::min(white, std::floor(v * white / a + 0.5));
        }
        out.SetChannel(x, y, c, s);
      }
    }
  }
  return out;
}
inline Picture Premultiplied(const Picture& in) {
  Picture out = in;
  const double white = White(in);
  for (int y = in.bounds.y1; y < in.bounds.y2; ++y) {
    for (int x = in.bounds.x1; x < in.bounds.x2; ++x) {
      const double a = in.Channel(x, y, 3);
      for (int c = 0; c < 3; ++c) {
        const double v = in.Channel(x, y, c);
        out.SetChannel(x, y, c,
                       white == 0.0 ? static_cast<float>(v) * static_cast<float>(a)
                                    : std::floor(v * a / white + 0.5));
      }
    }
  }
  return out;
}

struct Shift {
  // The picture moves by (dx, dy) pixels on screen, x right and y down; each a multiple
  // of 1/2.
  double dx, dy;
};

// The displacement of the controls at `seconds`, at render scale `scale`, on screen.
// Direction is clockwise from the top: 0 moves the picture up.
inline Shift ShiftOf(double distance, double direction, double speed, double seconds,
                     double scale) {
  const double d = distance + speed * seconds;
  const double theta = direction * M_PI / 180.0;
  Shift s{scale * std::sin(theta) * d, -scale * std::cos(theta) * d};
  // Only whole and half pixels are modelled: round away the last bits of sin and cos.
  s.dx = std::round(s.dx * 2.0) / 2.0;
  s.dy = std::round(s.dy * 2.0) / 2.0;
  return s;
}

// Whether a result lies on a rounding tie, which the model does not decide.
struct Ties {
  int count = 0;
};

// The effect on `in` (straight), as it shows in an image of the same bounds. Screen row r
// (0 at the top) is OpenFX row bounds.y2 - 1 - r.
inline Picture Apply(const Picture& in, Shift shift, int mode, Ties* ties = nullptr) {
  Picture out = in;
  const int w = in.bounds.x2 - in.bounds.x1, h = in.bounds.y2 - in.bounds.y1;
  const double white = White(in);
  // Sampling position of screen pixel (i, j): (i - dx, j - dy).
  const double fx0 = -shift.dx, fy0 = -shift.dy;
  const int64_t ix = static_cast<int64_t>(std::floor(fx0));
  const int64_t iy = static_cast<int64_t>(std::floor(fy0));
  const double fx = fx0 - std::floor(fx0), fy = fy0 - std::floor(fy0);
  const double wt[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  const int ox[4] = {0, 1, 0, 1}, oy[4] = {0, 0, 1, 1};
  auto pixel_y = [&](int j) { return in.bounds.y2 - 1 - j; };
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      // Integer weights in quarters for the integer depths.
      int64_t total_a = 0, total_c[3] = {0, 0, 0};
      double t = 0.0, tc[3] = {0, 0, 0};
      for (int k = 0; k < 4; ++k) {
        if (wt[k] <= 0.0) continue;
        const int sx = Edge(i + ix + ox[k], w, mode);
        const int sy = Edge(j + iy + oy[k], h, mode);
        if (sx < 0 || sy < 0) continue;
        const int px = in.bounds.x1 + sx, py = pixel_y(sy);
        const double a = in.Channel(px, py, 3);
        const int64_t q = static_cast<int64_t>(wt[k] * 4);
        total_a += q * static_cast<int64_t>(a);
        const double wa = wt[k] * a;
        t += wa;
        for (int c = 0; c < 3; ++c) {
          const double v = in.Channel(px, py, c);
          total_c[c] += q * static_cast<int64_t>(a) * static_cast<int64_t>(v);
          tc[c] += wa * v;
        }
      }
      const int ox_px = in.bounds.x1 + i, oy_px = pixel_y(j);
      const bool whole = fx == 0.0 && fy == 0.0;
      if (whole) {
        // A copy, colour under zero alpha included.
        const int sx = Edge(i + ix, w, mode), sy = Edge(j + iy, h, mode);
        for (int c = 0; c < 4; ++c) {
          out.SetChannel(ox_px, oy_px, c,
                         sx < 0 || sy < 0 ? 0.0 : in.Channel(in.bounds.x1 + sx, pixel_y(sy), c));
        }
        continue;
      }
      if (white == 0.0) {
        if (!(t > 1e-9)) {
          for (int c = 0; c < 4; ++c) out.SetChannel(ox_px, oy_px, c, 0.0);
          continue;
        }
        for (int c = 0; c < 3; ++c) out.SetChannel(ox_px, oy_px, c, tc[c] / t);
        out.SetChannel(ox_px, oy_px, 3, t);
        continue;
      }
      if (total_a == 0) {
        for (int c = 0; c < 4; ++c) out.SetChannel(ox_px, oy_px, c, 0.0);
        continue;
      }
      // Alpha: total_a / 4 rounded; colour: total_c / total_a rounded (both halves up).
      if (total_a % 4 == 2 && ties != nullptr) ++ties->count;
      out.SetChannel(ox_px, oy_px, 3, static_cast<double>((total_a + 2) / 4));
      for (int c = 0; c < 3; ++c) {
        if ((2 * total_c[c] + total_a) % (2 * total_a) == 0 && ties != nullptr) ++ties->count;
        out.SetChannel(ox_px, oy_px, c,
                       static_cast<double>((2 * total_c[c] + total_a) / (2 * total_a)));
      }
    }
  }
  return out;
}

}  // namespace ofx_model
