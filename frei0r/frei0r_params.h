// The frei0r module's parameters: the effect's four controls, named and bounded by the
// table the host plug-in declares, and two that only a frei0r host needs. Values are in
// the effect's own units, not frei0r's conventional 0 to 1: ffmpeg and MLT pass a double
// as it is given.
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
  kTimescale = 4,
  kThreads = 5,
  kCount = 6,
};

enum class Type { Double, String };

struct Info {
  const char* name;
  Type type;
  const char* explanation;
};

// The parameter at `index`, or null outside 0 to kCount - 1.
const Info* InfoOf(int index);

// What an instance holds, as the host set it (after the corrections below).
struct Values {
  double distance;   // pixels at full resolution
  double direction;  // degrees clockwise from the top
  double speed;      // pixels per second
  int32_t tiling;    // a TilingMode
  double timescale;  // the host's time units in a second
  int32_t threads;   // 0: as many as the machine has
};

Values Defaults();

// Setting a value never fails. A value that is not a number, and an infinite Direction,
// leave the parameter as it was; any other value outside a parameter's range becomes the
// nearest end of the range; Threads is rounded to a whole number.
void SetDouble(Values& values, int index, double value);
// Tiling by a choice's name in any case ("off", "Repeat", ...); an unknown name or a null
// string leaves it as it was.
void SetTiling(Values& values, const char* name);
// A double parameter's value; 0 for any other index.
double GetDouble(const Values& values, int index);
// The name of the Tiling choice, as the table spells it, written into `name` of `size`
// bytes (cut short where it does not fit, always terminated).
void TilingName(const Values& values, char* name, int size);

// The ranges of the two parameters that are the module's own.
constexpr double kTimescaleMin = 1e-3, kTimescaleMax = 1e6;
constexpr int32_t kThreadsMax = 1024;

}  // namespace frei0r_params
