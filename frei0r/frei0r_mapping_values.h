// The frei0r module's parameters and the mapping between frei0r's values and the effect's
// (a part of the frei0r mapping, whose entry is frei0r_mapping.h).
//
// By the frei0r rule every number a host passes is a double from 0 to 1, and hosts build
// their controls from that (GStreamer declares each property 0 to 1, MLT and Kdenlive
// slide from 0 to 1). The mapping of such a value v onto a control, the one place it is
// defined:
//
//   Distance, Direction, Speed   x = 100000 v, v taken modulo 1 into -0.5 to 0.5: a
//                                positive x is x / 100000, a negative one 1 + x / 100000
//                                (-12.5 px is 0.999875), and a v from -0.5 to 0 is
//                                100000 v as it is. The result is taken to the nearest
//                                1/10000 and bounded to the control's valid range
//                                (pixels, degrees, pixels per second); a v above 1 is the
//                                range's top, below -0.5 its bottom.
//   Tiling                       a quarter of the range each: below 0.25 Off, below 0.5
//                                Repeat, below 0.75 Mirror, the rest Slide (0.125, 0.375,
//                                0.625 and 0.875 are the middles)
//   Threads                      1000 v, rounded to a whole number
//   Milliseconds                 a frei0r bool: whether the host's time is in ms (ffmpeg)
//
// Kdenlive (22.12) shows a frei0r value as v x factor, with no offset, and stores what is
// typed as x / factor, below 0 for a negative x: with a factor of 100000 its panel shows
// and stores the control in its own units. A power of ten keeps a value's decimals: x with
// one decimal is v with six significant digits, which is how MLT (and Kdenlive through
// it) writes a double, so a value stored that way renders as typed. Taking the result to 1/10000
// makes a value of up to four decimals, passed as v with 17 significant digits, come back as
// exactly the double that the decimal itself reads as: an integer count of ten-thousandths divided
// by 10000 is rounded once, as reading the decimal is.
#pragma once

#include <cstdint>

namespace frei0r_params {

// frei0r parameter indices: the host plug-in's order (after its input layer), then the
// two of this module.
enum Index : int {
  kDistance = 0,
  kDirection = 1,
  kSpeed = 2,
  kTiling = 3,
  kMilliseconds = 4,
  kThreads = 5,
  kCount = 6,
};

enum class Type { Double, Bool };

struct Info {
  const char* name;
  Type type;
  const char* explanation;
};

// The parameter at `index`, or null outside 0 to kCount - 1.
const Info* InfoOf(int index);

// What an instance holds, in the effect's own units.
struct Values {
  double distance;    // pixels at full resolution
  double direction;   // degrees clockwise from the top
  double speed;       // pixels per second
  int32_t tiling;     // a TilingMode
  bool milliseconds;  // the host's time is in milliseconds, not seconds
  int32_t threads;    // 0: as many as the machine has
};

Values Defaults();

// The factor of the mapping, for Distance, Direction and Speed.
constexpr double kFactor = 100000.0;
// The bounds of the values the mapping reaches.
constexpr double kDirectionMin = -32768.0;                // the 16.16 angle's range
constexpr double kDirectionMax = 2147483647.0 / 65536.0;  // 32767.99998...
constexpr double kThreadsFactor = 1000.0;
constexpr int32_t kThreadsMax = 1000;

// frei0r value to the control's value, by the mapping: for Distance, Direction and Speed
// in their units, for Tiling the TilingMode, for Threads the count. A NaN must be
// rejected before.
double FromFrei0r(int index, double v);
// The control's value to the frei0r value that maps back onto it; a Tiling mode to the
// middle of its quarter.
double ToFrei0r(int index, double x);

// Setting a value never fails. A value that is not a number, and an infinite Direction,
// leave the parameter as it was; Tiling and Threads count a value outside 0 to 1 as the
// nearest end; a Milliseconds value of 0.5 or more is true.
void SetValue(Values& values, int index, double v);
// A parameter's frei0r value (bool: 0 or 1); 0 for any other index.
double GetValue(const Values& values, int index);

// The lower-case name of a Tiling mode ("off", ...), or null for another value.
const char* TilingName(int32_t mode);

}  // namespace frei0r_params
