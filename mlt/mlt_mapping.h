// Where MLT's values become the engine's, in one place. Nothing here calls MLT: the filter
// (filter.cpp) reads the properties at a frame's position, the profile and the image the
// frame brings, and hands them here as plain numbers and text.
//
//   distance, direction, speed   doubles in pixels at the profile's size, degrees clockwise
//                                from the top, pixels per second; Distance and Speed within
//                                the table's valid range, Direction in the host plug-in's
//                                16.16 fixed point (rounded as its angle control rounds)
//   tiling                       "off", "repeat", "mirror" or "slide" (any case); the
//                                engine's 1-based mode
//   time                         the frame's position from the filter's in point, over the
//                                profile's frame rate num / den: position x den / num
//                                seconds, an exact fraction
//   size                         the image's size against the profile's: the engine's
//                                downsample, width / profile width and height / profile
//                                height, so that a render at any size frames the picture as
//                                the full-size one does
//   pixels                       MLT's rgba (R, G, B, A bytes, straight alpha) is the
//                                frei0r module's order (frei0r/frei0r_mapping_pixels.h)
#pragma once

#include <cstdint>

#include "ae_effect.h"
#include "host_values.h"
#include "param_index.h"

namespace mlt_mapping {

// The parameters as the filter read them at a frame's position.
struct Values {
  double distance;   // pixels at the profile's size
  double direction;  // degrees clockwise from the top
  double speed;      // pixels per second
  int32_t tiling;    // a TilingMode
};

// The table's defaults.
Values Defaults();

// The names the tiling property takes, in mode order, and the one it starts with.
inline constexpr const char* kTilingNames[] = {"off", "repeat", "mirror", "slide"};

// The mode a tiling property names; Off for a name that is none of kTilingNames, as the
// engine treats any unknown mode, and for no text at all.
int32_t TilingFromName(const char* name);

// The frame rate assumed when a profile's is not a positive fraction: that of MLT's own
// default profile (dv_pal).
inline constexpr int kFallbackRateNum = 25;
inline constexpr int kFallbackRateDen = 1;

// What the engine needs of a frame besides its values: its position from the filter's in
// point, the profile's frame rate and size, and the size of the image being rendered.
struct Frame {
  int64_t position;
  int rate_num, rate_den;
  int profile_width, profile_height;
  int32_t width, height;
};

// The time of `position` frames at rate_num / rate_den frames a second as the engine's
// count and scale: position x den / num in lowest terms, exactly, wherever that fits the
// engine's 32-bit count (some 2^31 frames of 24 fps, 2^31 / 1001 of 30000/1001); beyond,
// the nearest time the frei0r module's finder gives.
void FrameTime(int64_t position, int rate_num, int rate_den, int32_t& current_time,
               uint32_t& time_scale);

// `size` over `full` in lowest terms; 1 when `full` or `size` is not positive.
PF_RationalScale Downsample(int32_t size, int full);

// The records the engine's BuildOffsetInfo reads, filled as the host plug-in's host fills
// them; `src` is the frame's image as the engine's source, width x 4 bytes a row. `params`
// points into `defs`, so the record is used where it was filled.
using EngineRecords = host_values::EngineRecords;
void MakeEngineRecords(const Values& values, const Frame& frame, void* pixels,
                       EngineRecords& records);

}  // namespace mlt_mapping
