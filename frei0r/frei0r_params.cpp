/*
 * Keeps a frei0r instance's parameter values within their ranges and describes the parameters to a
 * host. Numbers and Tiling names go in through separate setters, which write into a Values record
 * the caller owns; the getters read the same record back. Names, defaults and most bounds come
 * from the shared parameter table, and Tiling is held as a number counted from 1 along that
 * table's '|'-separated choices.
 */
#include "frei0r_params.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "param_table.h"

namespace frei0r_params {
namespace {

// The explanations give the ranges of the shared table; a test holds them to it.
constexpr Info kInfo[kCount] = {
    {params::kDistance.name, Type::Double,
     "Pixels at full resolution, -30000 to 30000 (default 0); the value itself, not scaled to "
     "0..1"},
    {params::kDirection.name, Type::Double,
     "Degrees clockwise from the top: 0 moves the image up, 90 right (default 90)"},
    {params::kSpeed.name, Type::Double,
     "Pixels per second, -30000 to 30000 (default 0), added to Distance as time goes on; the "
     "host's time is read in the unit that Timescale gives"},
    {params::kTiling.name, Type::String,
     "Edge mode: off, repeat, mirror or slide, in any case (default repeat); another name "
     "leaves the mode as it was"},
    {"Timescale", Type::Double,
     "Host time units in a second, 0.001 to 1000000 (default 1): 1 where the host passes "
     "seconds (MLT, the frei0r rule), 1000 for ffmpeg, which passes milliseconds"},
    {"Threads", Type::Double,
     "Threads over the frame's rows, 0 to 1024: 0 as many as the machine has (default), 1 the "
     "host's thread alone"},
};

// A NaN comes through unchanged, since both comparisons with it are false, so callers must reject
// it first.
double Clamp(double value, double low, double high) {
  return std::min(std::max(value, low), high);
}

// Whether the choice that starts at `choice` and ends at '|' or the end of the string is
// `name`, in any case.
bool ChoiceIs(const char* choice, const char* name) {
  for (;; ++choice, ++name) {
    const bool choice_ends = *choice == '\0' || *choice == '|';
    // Both strings must end together: "rep" against "repeat|mirror" runs out first and fails,
    // while "repeat" ends just at the '|' and matches.
    if (choice_ends || *name == '\0') return choice_ends && *name == '\0';
    // std::tolower is undefined for a negative char, hence the casts.
    if (std::tolower(static_cast<unsigned char>(*choice)) !=
        std::tolower(static_cast<unsigned char>(*name))) {
      return false;
    }
  }
}

}  // namespace

const Info* InfoOf(int index) {
  // The index goes straight into kInfo, so that table's rows must stay in the order of the Index
  // enum.
  return index >= 0 && index < kCount ? &kInfo[index] : nullptr;
}

Values Defaults() {
  // Values has no member initialisers, so a field added to it must be assigned here too.
  Values v;
  v.distance = params::kDistance.dephault;
  v.direction = params::kDirection.dephault_degrees;
  v.speed = params::kSpeed.dephault;
  v.tiling = params::kTiling.dephault;
  v.timescale = 1.0;
  v.threads = 0;
  return v;
}

void SetDouble(Values& values, int index, double value) {
  if (std::isnan(value)) return;
  switch (index) {
    case kDistance:
      values.distance = Clamp(value, params::kDistance.valid_min, params::kDistance.valid_max);
      break;
    case kDirection:
      // Unlike the clamped parameters, an angle has no end to fall back on, so any finite one is
      // kept as given.
      if (std::isfinite(value)) values.direction = value;
      break;
    case kSpeed:
      values.speed = Clamp(value, params::kSpeed.valid_min, params::kSpeed.valid_max);
      break;
    case kTimescale:
      values.timescale = Clamp(value, kTimescaleMin, kTimescaleMax);
      break;
    case kThreads:
      // Clamping before the cast keeps infinities and huge values within int32_t; 2.5 becomes 3.
      values.threads = static_cast<int32_t>(std::round(Clamp(value, 0.0, kThreadsMax)));
      break;
    default:
      break;
  }
}

void SetTiling(Values& values, const char* name) {
  if (name == nullptr) return;
  const char* choice = params::kTiling.choices;
  for (int32_t number = 1; number <= params::kTiling.num_choices; ++number) {
    if (ChoiceIs(choice, name)) {
      values.tiling = number;
      return;
    }
    choice = std::strchr(choice, '|');
    if (choice == nullptr) return;
    ++choice;
  }
}

double GetDouble(const Values& values, int index) {
  switch (index) {
    case kDistance:
      return values.distance;
    case kDirection:
      return values.direction;
    case kSpeed:
      return values.speed;
    case kTimescale:
      return values.timescale;
    case kThreads:
      return values.threads;
    default:
      return 0.0;
  }
}

void TilingName(const Values& values, char* name, int size) {
  if (name == nullptr || size < 1) return;
  name[0] = '\0';
  const char* choice = params::kTiling.choices;
  // Skips tiling - 1 separators, so mode 3 passes two; a mode past the last choice ends with a
  // null pointer and an empty name.
  for (int32_t number = 1; number < values.tiling && choice != nullptr; ++number) {
    choice = std::strchr(choice, '|');
    if (choice != nullptr) ++choice;
  }
  if (choice == nullptr || values.tiling < 1) return;
  int n = 0;
  // One byte stays free for the terminator: with size 4, "repeat" is cut to "rep".
  while (n + 1 < size && choice[n] != '\0' && choice[n] != '|') {
    name[n] = choice[n];
    ++n;
  }
  name[n] = '\0';
}

}  // namespace frei0r_params
