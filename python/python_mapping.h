// Where the Python call's values become the engine's, in one place: the controls (None
// for the table's default, offset=(x, y) for Distance and Direction), the time (seconds, or
// a frame at a frame rate as `tidewarp render --frame N --fps F` counts it), the
// downsample, and the OffsetInfo of a render. What NumPy's arrays hold against the
// engine's channels is python_mapping_pixels.h.
//
// The frame rates, the offset and the fractions are read by the tool's own functions
// (tools/tidewarp/command_line/time_base.h, offset_option.h, value_parsing.h), compiled in, so that a
// script and the command line give the same time, shift and messages; a time in seconds
// becomes an exact fraction by the bindings' shared finder (engine/host_time.h), as the
// OpenFX plug-in's does.
//
// A value the effect does not take throws tidewarp::UsageError, worded as the tool words
// it, with the keyword's name in place of the option's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ae_effect.h"
#include "host_values.h"
#include "offset_info.h"
#include "param_index.h"

namespace python_mapping {

// An exact rational number, such as a fractions.Fraction or "30000/1001".
struct Ratio {
  int64_t num = 0;
  int64_t den = 1;
};

// A number as the caller gave it: a float or an int, or exactly as a ratio.
struct Number {
  double value = 0.0;
  std::optional<Ratio> exact;
};

// The call's keyword values; nothing where it passed None.
struct Call {
  std::optional<double> distance, direction, speed;
  std::optional<std::string> tiling_name;
  std::optional<int64_t> tiling_mode;
  std::optional<std::pair<double, double>> offset;
  std::optional<Number> time;
  std::optional<int64_t> frame;
  std::optional<Number> fps;
  // One fraction for both axes, or one for each.
  std::optional<std::pair<Number, Number>> downsample;
};

// The records BuildOffsetInfo reads, filled as the host plug-in's host fills them.
using EngineRecords = host_values::EngineRecords;

// Checks every value and fills `records`. Throws tidewarp::UsageError.
void MakeEngineRecords(const Call& call, EngineRecords& records);

// The offset of a render of a width x height array, read in place (src_rect the array).
OffsetInfo OffsetFor(const EngineRecords& records, int32_t width, int32_t height);

// The Tiling mode a name (any case) stands for. Throws tidewarp::UsageError.
int32_t TilingByName(const std::string& name);

}  // namespace python_mapping
