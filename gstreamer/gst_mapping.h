// Where GStreamer's values become the engine's, in one place:
//   the properties   distance, direction, speed and tiling in the controls' own units
//                    (pixels, degrees, pixels per second, a Tiling mode), their ranges and
//                    defaults from the parameter table (engine/param_table.h), and what a
//                    value outside them does
//   the time         a buffer's stream time in nanoseconds as an exact fraction of a
//                    second, found as the frei0r module finds GStreamer's times
//                    (engine/host_time.h, which every binding shares)
//   the pixels       each packed RGB format the element takes: where its alpha, red, green
//                    and blue lie, and at what depth, against the engine's A, R, G, B
//   the records      the engine's records for one frame, filled as the host plug-in's
//                    host fills them
// Nothing here knows GStreamer's types: formats go by their names in caps, so that the
// tests and the fuzzer drive the mapping and the render without a pipeline.
#pragma once

#include <cstdint>

#include "ae_effect.h"
#include "host_time.h"
#include "host_values.h"
#include "param_index.h"
#include "param_table.h"
#include "tiling.h"

namespace gst_mapping {

// ---- The properties ----

struct Values {
  double distance;   // pixels of the frame
  double direction;  // degrees clockwise from the top
  double speed;      // pixels per second
  int32_t tiling;    // a TilingMode
};

Values Defaults();

struct DoubleRange {
  double min, max, dephault;
};
// Distance and Speed take what the host plug-in's sliders accept. Direction takes what
// the host's 16.16 fixed-point angle holds: many turns either way, so that a keyframed
// spin can run on without wrapping.
inline constexpr DoubleRange kDistanceRange{
    params::kDistance.valid_min, params::kDistance.valid_max, params::kDistance.dephault};
inline constexpr DoubleRange kDirectionRange{
    -32768.0, 2147483647.0 / 65536.0, static_cast<double>(params::kDirection.dephault_degrees)};
inline constexpr DoubleRange kSpeedRange{params::kSpeed.valid_min, params::kSpeed.valid_max,
                                         params::kSpeed.dephault};

// GLib refuses a value outside a property's range before the element sees it; these are
// the element's own guard behind that: a value that is not a number leaves the property
// as it was, any other is bounded to the range; a Tiling value that is no mode is ignored.
void SetDistance(Values& values, double v);
void SetDirection(Values& values, double v);
void SetSpeed(Values& values, double v);
void SetTiling(Values& values, int32_t mode);

// The Tiling modes as the element's enum lists them: value, name and nick.
struct TilingChoice {
  int32_t mode;
  const char* name;
  const char* nick;
};
inline constexpr int kTilingChoices = 4;
inline constexpr TilingChoice kTiling[kTilingChoices] = {
    {Off, "Off: transparent beyond the edges", "off"},
    {Repeat, "Repeat: the picture tiled", "repeat"},
    {Mirror, "Mirror: the picture tiled, every other tile mirrored", "mirror"},
    {Slide, "Slide: the edge pixels stretched outwards", "slide"},
};

// ---- The time ----

// The engine's time for a stream time in nanoseconds; a buffer without a stream time
// (none given, or outside the segment: `valid` false) renders at time 0.
host_time::FrameTime TimeOf(uint64_t stream_time_ns, bool valid);

// ---- The pixels ----

// A packed RGB format: each pixel `pixel_bytes` long, its channels `channel_bytes` (1 or 2)
// each, at the places given in channels (0 first). A format without alpha (`alpha` -1) is
// read as opaque; its padding channel, if any, is written as white, so that whoever reads
// the frame as having alpha sees it opaque.
struct Layout {
  const char* name;  // as GStreamer's caps name it
  int32_t pixel_bytes;
  int32_t channel_bytes;
  bool big_endian;  // 16-bit channels stored high byte first
  int8_t alpha, red, green, blue;
  int8_t padding;  // the place of the unused channel (RGBx and the like), or -1
};

// Every format the element takes, 8-bit ones first. Constant, so that the render's row
// conversions are compiled for each format's places.
inline constexpr int kLayoutCount = 19;
// Channel places: for 8-bit formats in bytes, for 16-bit ones in 16-bit words.
inline constexpr Layout kLayouts[kLayoutCount] = {
    {"ARGB", 4, 1, false, 0, 1, 2, 3, -1},      {"RGBA", 4, 1, false, 3, 0, 1, 2, -1},
    {"BGRA", 4, 1, false, 3, 2, 1, 0, -1},      {"ABGR", 4, 1, false, 0, 3, 2, 1, -1},
    {"xRGB", 4, 1, false, -1, 1, 2, 3, 0},      {"RGBx", 4, 1, false, -1, 0, 1, 2, 3},
    {"BGRx", 4, 1, false, -1, 2, 1, 0, 3},      {"xBGR", 4, 1, false, -1, 3, 2, 1, 0},
    {"RGB", 3, 1, false, -1, 0, 1, 2, -1},      {"BGR", 3, 1, false, -1, 2, 1, 0, -1},
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    {"ARGB64", 8, 2, false, 0, 1, 2, 3, -1},  // native byte order
#else
    {"ARGB64", 8, 2, true, 0, 1, 2, 3, -1},
#endif
    {"ARGB64_LE", 8, 2, false, 0, 1, 2, 3, -1}, {"ARGB64_BE", 8, 2, true, 0, 1, 2, 3, -1},
    {"RGBA64_LE", 8, 2, false, 3, 0, 1, 2, -1}, {"RGBA64_BE", 8, 2, true, 3, 0, 1, 2, -1},
    {"BGRA64_LE", 8, 2, false, 3, 2, 1, 0, -1}, {"BGRA64_BE", 8, 2, true, 3, 2, 1, 0, -1},
    {"ABGR64_LE", 8, 2, false, 0, 3, 2, 1, -1}, {"ABGR64_BE", 8, 2, true, 0, 3, 2, 1, -1},
};

// The layout of the format called `name`, or null.
const Layout* LayoutNamed(const char* name);

// ---- The records ----

// The records the engine's BuildOffsetInfo reads: the time as a fraction of seconds, no
// downsample (GStreamer hands the element frames at their own size, and Distance counts
// their pixels), Direction in 16.16 fixed point (rounded as the host's angle control
// stores what is typed), Tiling as a 1-based mode. `params` points into `defs`, so the
// record is used where it was filled.
using EngineRecords = host_values::EngineRecords;
void MakeEngineRecords(const Values& values, const host_time::FrameTime& time, int32_t width,
                       int32_t height, EngineRecords& records);

}  // namespace gst_mapping
