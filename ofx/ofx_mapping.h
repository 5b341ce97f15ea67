// Where OpenFX's values become the engine's, in one place: parameter values and their
// ranges, time in frames against the engine's seconds, the render scale as the engine's
// downsample, OpenFX's pixel rectangles (rows bottom to top, y up) against the engine's
// layer (rows top to bottom, y down), and the channels of OpenFX pixels (R, G, B, A; 16-bit
// white at 65535; straight or premultiplied) against the engine's (A, R, G, B; straight).
// Times and render scales become exact fractions with the finder the bindings share
// (engine/host_time.h).
#pragma once

#include <cmath>
#include <cstdint>

#include "ae_effect.h"
#include "fill.h"
#include "host_values.h"
#include "ofx_api.h"
#include "param_index.h"
#include "premultiply.h"

namespace ofx_mapping {

// The parameters as the host holds them.
struct Values {
  double distance;   // pixels at full resolution
  double direction;  // degrees clockwise from the top
  double speed;      // pixels per second
  int tiling;        // the choice's index, 0 to 3
};

// The frame rate assumed when the host gives none (see FrameRateOf).
constexpr double kFallbackFrameRate = 24.0;

// The records the engine's BuildOffsetInfo reads, filled as the host plug-in's host fills
// them: the time as a fraction of seconds, the render scale as the downsample, the
// parameters in the host plug-in's units (Direction in 16.16 fixed point, rounded as its
// angle control rounds; Distance and Speed within the table's valid range; Tiling as a
// 1-based mode).
using EngineRecords = host_values::EngineRecords;
void MakeEngineRecords(const Values& values, OfxTime time, double frame_rate,
                       const OfxPointD& render_scale, EngineRecords& records);

// A positive, finite rate, or kFallbackFrameRate.
double UsableFrameRate(double rate);

// A region in canonical coordinates as whole pixels at `render_scale` for pixels of
// aspect ratio `par`, rounded outwards; an empty rectangle for a region that is not
// finite or does not fit.
OfxRectI PixelRect(const OfxRectD& canonical, const OfxPointD& render_scale, double par);

// The longest side of a layer the engine renders: its edge mapping is exact below 2^30.
constexpr int64_t kMaxLayerSide = (int64_t{1} << 30) - 1;
inline bool LayerFits(const OfxRectI& r) {
  const int64_t w = int64_t{r.x2} - r.x1, h = int64_t{r.y2} - r.y1;
  return w >= 1 && h >= 1 && w <= kMaxLayerSide && h <= kMaxLayerSide;
}

// The engine's layer is the source's region of definition in pixels: engine column i is
// OpenFX x = layer.x1 + i, engine row j is OpenFX y = layer.y2 - 1 - j, so that the
// engine's top row is the top of the picture on screen.
inline int64_t EngineColumn(const OfxRectI& layer, int x) {
  return int64_t{x} - layer.x1;
}
// The engine row of the top row of rectangle `r`.
inline int64_t EngineTopRow(const OfxRectI& layer, const OfxRectI& r) {
  return int64_t{layer.y2} - r.y2;
}

// The engine's pixel record for an OpenFX channel type.
template <typename Channel>
struct EnginePixel;
template <>
struct EnginePixel<uint8_t> {
  using Type = PF_Pixel;
};
template <>
struct EnginePixel<uint16_t> {
  using Type = PixelWide16;  // white at 65535, as OpenFX's, so no rescaling
};
template <>
struct EnginePixel<float> {
  using Type = PF_PixelFloat;
};

// Straight colour from premultiplied colour and back: the engine's, shared with the other
// bindings that take premultiplied pixels.
using premultiply::Premultiply;
using premultiply::Unpremultiply;

// One row of OpenFX R, G, B, A pixels into the engine's A, R, G, B, straight.
template <typename Channel>
inline void RowToEngine(const Channel* in, typename EnginePixel<Channel>::Type* out, int64_t n,
                        bool premultiplied) {
  for (int64_t i = 0; i < n; ++i, in += 4, ++out) {
    const Channel a = in[3];
    if (premultiplied) {
      out->red = Unpremultiply(in[0], a);
      out->green = Unpremultiply(in[1], a);
      out->blue = Unpremultiply(in[2], a);
    } else {
      out->red = in[0];
      out->green = in[1];
      out->blue = in[2];
    }
    out->alpha = a;
  }
}

// One row of engine pixels, in place, into OpenFX R, G, B, A, premultiplied when asked.
template <typename Channel>
inline void RowFromEngineInPlace(void* row, int64_t n, bool premultiplied) {
  using Pixel = typename EnginePixel<Channel>::Type;
  static_assert(sizeof(Pixel) == 4 * sizeof(Channel));
  auto* p = static_cast<Pixel*>(row);
  for (int64_t i = 0; i < n; ++i, ++p) {
    const Pixel e = *p;
    Channel* out = reinterpret_cast<Channel*>(p);
    if (premultiplied) {
      out[0] = Premultiply(e.red, e.alpha);
      out[1] = Premultiply(e.green, e.alpha);
      out[2] = Premultiply(e.blue, e.alpha);
    } else {
      out[0] = e.red;
      out[1] = e.green;
      out[2] = e.blue;
    }
    out[3] = e.alpha;
  }
}

}  // namespace ofx_mapping
