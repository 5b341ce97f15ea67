#include "python_mapping.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "errors.h"
#include "host_time.h"
#include "offset_option.h"
#include "param_table.h"
#include "time_base.h"
#include "value_parsing.h"

namespace python_mapping {
namespace {

using tidewarp::NumberText;
using tidewarp::UsageError;

// The tool's messages name options ("--fps: ..."); here they name keywords ("fps: ...").
std::string AsKeyword(const std::string& message) {
  return message.rfind("--", 0) == 0 ? message.substr(2) : message;
}

double Slider(const params::FloatSlider& slider, const char* keyword,
              const std::optional<double>& value) {
  if (!value) return slider.dephault;
  // A NaN passes, as the engine's own rule has it: that axis does not move.
  if (*value < slider.valid_min || *value > slider.valid_max) {
    throw UsageError(std::string(keyword) + " " + NumberText(*value) +
                     " is outside the valid range of " + slider.name + ", " +
                     NumberText(slider.valid_min) + " to " + NumberText(slider.valid_max));
  }
  return *value;
}

// Degrees to the host's 16.16 angle, rounded as its angle control rounds what is typed.
PF_Fixed Angle(double degrees) {
  if (!std::isfinite(degrees)) {
    throw UsageError("direction " + NumberText(degrees) + " is not a finite number");
  }
  const double fixed = std::round(degrees * 65536.0);
  constexpr double kLowest = std::numeric_limits<PF_Fixed>::min();
  constexpr double kHighest = std::numeric_limits<PF_Fixed>::max();
  if (fixed < kLowest || fixed > kHighest) {
    throw UsageError("direction " + NumberText(degrees) +
                     " is outside the range of a 16.16 angle, " + NumberText(kLowest / 65536.0) +
                     " to " + NumberText(kHighest / 65536.0) + " degrees");
  }
  return static_cast<PF_Fixed>(fixed);
}

std::string ChoiceList() {
  std::string list, choices = params::kTiling.choices;
  for (char& c : choices) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t start = 0;
  while (true) {
    const size_t bar = choices.find('|', start);
    list += (list.empty() ? "" : ", ") + choices.substr(start, bar - start);
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return list;
}

int32_t Tiling(const Call& call) {
  if (call.tiling_name) return TilingByName(*call.tiling_name);
  if (call.tiling_mode) {
    const int64_t mode = *call.tiling_mode;
    if (mode < 1 || mode > params::kTiling.num_choices) {
      throw UsageError("tiling " + std::to_string(mode) + " is not a mode of " +
                       params::kTiling.name + ": 1 to " +
                       std::to_string(params::kTiling.num_choices) + " (" + ChoiceList() + ")");
    }
    return static_cast<int32_t>(mode);
  }
  return params::kTiling.dephault;
}

Ratio Reduced(Ratio r) {
  const int64_t d = std::gcd(r.num, r.den);
  if (d > 1) {
    r.num /= d;
    r.den /= d;
  }
  return r;
}

// The time base of a frame rate: the tool's for a number (24 -> 24/1, 29.97 ->
// 30000/1001), the ratio itself for an exact one.
tidewarp::TimeBase TimeBaseFor(const Number& fps) {
  try {
    if (fps.exact && fps.exact->den > 0) {
      const Ratio r = Reduced(*fps.exact);
      if (r.den == 1) return tidewarp::TimeBaseOf(static_cast<double>(r.num));
      const double rate = static_cast<double>(r.num) / static_cast<double>(r.den);
      if (r.num > 0 && r.num <= std::numeric_limits<uint32_t>::max() &&
          r.den <= std::numeric_limits<int32_t>::max() && rate >= tidewarp::kMinFps &&
          rate <= tidewarp::kMaxFps) {
        return tidewarp::TimeBase{static_cast<uint32_t>(r.num), static_cast<int32_t>(r.den)};
      }
      throw UsageError("fps: " + std::to_string(r.num) + "/" + std::to_string(r.den) +
                       " is not a frame rate from 0.001 to 1000000 with a numerator up to "
                       "4294967295 and a denominator up to 2147483647");
    }
    return tidewarp::TimeBaseOf(fps.value);
  } catch (const UsageError& e) {
    throw UsageError(AsKeyword(e.what()));
  }
}

void SetTime(const Call& call, PF_InData& in) {
  in.current_time = 0;
  in.time_scale = 1;
  if (call.time && (call.frame || call.fps)) {
    throw UsageError(std::string("time and ") + (call.frame ? "frame" : "fps") +
                     " both set the time; give time in seconds, or frame and fps");
  }
  if (call.fps && !call.frame) {
    throw UsageError("fps without frame sets no time; give frame=N with it");
  }
  if (call.frame) {
    const tidewarp::TimeBase base = TimeBaseFor(call.fps ? *call.fps : Number{24.0, {}});
    const int64_t frame = *call.frame;
    if (frame < 0) throw UsageError("frame " + std::to_string(frame) + " is below 0");
    // As the tool counts it: frame N is at N time steps in units of the time scale.
    if (frame > std::numeric_limits<int32_t>::max() / base.time_step) {
      throw UsageError("frame: frame " + std::to_string(frame) +
                       " lies beyond the host's time range at this frame rate");
    }
    in.current_time = static_cast<int32_t>(frame * base.time_step);
    in.time_scale = base.time_scale;
    return;
  }
  if (!call.time) return;
  const Number& t = *call.time;
  if (t.exact && t.exact->den > 0) {
    const Ratio r = Reduced(*t.exact);
    if (r.num >= std::numeric_limits<int32_t>::min() &&
        r.num <= std::numeric_limits<int32_t>::max() &&
        r.den <= std::numeric_limits<uint32_t>::max()) {
      in.current_time = static_cast<int32_t>(r.num);
      in.time_scale = static_cast<uint32_t>(r.den);
      return;
    }
  }
  constexpr double kMaxSeconds = std::numeric_limits<int32_t>::max();
  if (!std::isfinite(t.value)) {
    throw UsageError("time " + NumberText(t.value) + " is not a finite number");
  }
  if (std::abs(t.value) > kMaxSeconds) {
    throw UsageError("time " + NumberText(t.value) +
                     " lies beyond the host's time range, -2147483647 to 2147483647 s");
  }
  // The fraction of a second the time stands for, exactly where it is one such as
  // 1001/30000, as the frei0r and OpenFX hosts' times become the engine's.
  const host_time::FrameTime f = host_time::FromHostTime(t.value, 1.0);
  in.current_time = f.current_time;
  in.time_scale = f.time_scale;
}

PF_RationalScale Downsample(const Number& n) {
  std::string text;
  if (n.exact) {
    text = std::to_string(n.exact->num) + "/" + std::to_string(n.exact->den);
  } else {
    // A float such as 0.5 stands for the fraction it is closest to, as a render scale
    // does in the OpenFX plug-in; one that is no such fraction is refused below.
    const host_time::FrameTime f =
        std::isfinite(n.value) ? host_time::FromHostTime(n.value, 1.0) : host_time::FrameTime{0, 1};
    const bool exact =
        std::isfinite(n.value) &&
        static_cast<double>(f.current_time) / static_cast<double>(f.time_scale) == n.value;
    text = exact ? std::to_string(f.current_time) + "/" + std::to_string(f.time_scale)
                 : NumberText(n.value);
  }
  try {
    const tidewarp::Fraction f = tidewarp::ParseFraction(text);
    return PF_RationalScale{f.num, f.den};
  } catch (const UsageError& e) {
    throw UsageError(std::string("downsample: ") + e.what());
  }
}

}  // namespace

int32_t TilingByName(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string choices = params::kTiling.choices;
  size_t start = 0;
  for (int32_t mode = 1;; ++mode) {
    const size_t bar = choices.find('|', start);
    std::string choice = choices.substr(start, bar - start);
    for (char& c : choice) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (choice == lower) return mode;
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  throw UsageError("tiling '" + name + "' is not one of the choices of " + params::kTiling.name +
                   ": " + ChoiceList());
}

void MakeEngineRecords(const Call& call, EngineRecords& r) {
  std::memset(&r, 0, sizeof(r));
  double distance = params::kDistance.dephault;
  PF_Fixed direction = params::kDirection.dephault_degrees * 65536;
  if (call.offset) {
    for (const auto& [set, keyword] : {std::pair{call.distance.has_value(), "distance"},
                                       {call.direction.has_value(), "direction"}}) {
      if (set) {
        throw UsageError(std::string("offset and ") + keyword +
                         " both set the shift; give offset=(x, y) or distance and direction");
      }
    }
    const auto [x, y] = *call.offset;
    if (!std::isfinite(x) || !std::isfinite(y)) {
      throw UsageError("offset (" + NumberText(x) + ", " + NumberText(y) +
                       ") is not (x, y): two finite numbers of pixels, x to the right and y down");
    }
    // The tool's conversion, so that offset=(x, y) renders as --offset X,Y does.
    const tidewarp::OffsetParams p = tidewarp::ParamsForOffset(x, y);
    distance = Slider(params::kDistance, "offset", p.distance);
    direction = p.direction;
  } else {
    distance = Slider(params::kDistance, "distance", call.distance);
    if (call.direction) direction = Angle(*call.direction);
  }
  const double speed = Slider(params::kSpeed, "speed", call.speed);
  const int32_t tiling = Tiling(call);

  SetTime(call, r.in_data);
  r.in_data.time_step = 1;
  r.in_data.downsample_x = PF_RationalScale{1, 1};
  r.in_data.downsample_y = PF_RationalScale{1, 1};
  if (call.downsample) {
    r.in_data.downsample_x = Downsample(call.downsample->first);
    r.in_data.downsample_y = Downsample(call.downsample->second);
  }

  host_values::SetControls(r, distance, direction, speed, tiling);
}

OffsetInfo OffsetFor(const EngineRecords& records, int32_t width, int32_t height) {
  // The array is the whole layer at the render resolution, its first pixel at the
  // layer's origin. BuildOffsetInfo reads only the size of the source record.
  PF_LayerDef layer;
  std::memset(&layer, 0, sizeof(layer));
  layer.width = width;
  layer.height = height;
  OffsetInfo info = host_values::WholeLayerOffset(records, layer);
  info.src = nullptr;  // the layer record goes with this frame; the rows read the array
  return info;
}

}  // namespace python_mapping
