#include "frei0r_args.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "effect_params.h"
#include "errors.h"
#include "frei0r_mapping_values.h"
#include "offset_option.h"
#include "param_table.h"
#include "value_parsing.h"

namespace tidewarp {
namespace {

// The shortest text that reads back as `v`: the host reads it with strtod or the like.
std::string Shortest(double v) {
  char text[64];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

// The shortest text for the frei0r value of `x` that the module maps back onto `x`
// itself (it takes values to 1/10000, so 33.3 px/s is 0.000333, not the 17 digits of
// 33.3 / 100000), without an exponent; the shortest text of v itself if none is.
std::string ValueText(int index, double x) {
  const double v = frei0r_params::ToFrei0r(index, x);
  for (int decimals = 1; decimals <= 20; ++decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    if (frei0r_params::FromFrei0r(index, std::strtod(text, nullptr)) == x) return text;
  }
  return Shortest(v);
}

// The frei0r value of a control's value in its units, checked as `tidewarp render` checks
// it, and to four decimals at most.
double Linear(int index, const char* option, double x, double min, double max) {
  if (!std::isfinite(x)) throw UsageError(std::string(option) + " is not a finite number");
  if (x < min || x > max) {
    throw UsageError(std::string(option) + " " + NumberText(x) + " is outside " + NumberText(min) +
                     " to " + NumberText(max));
  }
  const double v = frei0r_params::ToFrei0r(index, x);
  if (frei0r_params::FromFrei0r(index, v) != x) {
    throw UsageError(std::string(option) + " " + NumberText(x) +
                     ": frei0r hosts take it to four decimals at most");
  }
  return v;
}

int32_t TilingMode(const std::string& name) {
  for (int32_t mode = 1; mode <= params::kTiling.num_choices; ++mode) {
    if (ChoiceName(name) == frei0r_params::TilingName(mode)) return mode;
  }
  throw UsageError("--tiling '" + name + "' is not one of off, repeat, mirror, slide");
}

// --offset X,Y for a frei0r host: Distance and Direction to 1/10000 (px, degrees), as the
// module takes them, and the shift the engine makes of them once the module has turned
// Direction into the host's 16.16 angle (to the nearest 1/65536 degree).
struct Frei0rOffset {
  double distance = 0, direction = 0;
  double x = 0, y = 0;
};

Frei0rOffset Frei0rParamsForOffset(double x, double y) {
  Frei0rOffset best;
  if (x == 0 && y == 0) return best;
  constexpr double kSteps = 10000.0;
  // 0 degrees moves the image up (y negative), 90 right: the angle of (x, -y) from the
  // vertical, clockwise.
  const double degrees = std::atan2(x, -y) * 57.29577951308232;
  const double nearest = std::round(degrees * kSteps);
  double best_miss = std::numeric_limits<double>::infinity();
  for (int step = -3; step <= 3; ++step) {
    const double direction = (nearest + step) / kSteps;
    const auto fixed = static_cast<PF_Fixed>(std::lround(direction * 65536.0));
    double along_x = 0, along_y = 0;
    ShiftOf(1.0, fixed, along_x, along_y);
    // The distance along the direction closest to (x, y), its projection, to 1/10000 below
    // and above.
    const double projection = (x * along_x + y * along_y) * kSteps;
    for (const double d : {std::floor(projection), std::ceil(projection)}) {
      Frei0rOffset p;
      p.direction = direction;
      p.distance = d / kSteps;
      ShiftOf(p.distance, fixed, p.x, p.y);
      const double miss = std::max(std::abs(p.x - x), std::abs(p.y - y));
      if (miss < best_miss) {
        best = p;
        best_miss = miss;
      }
    }
  }
  return best;
}

}  // namespace

CLI::App* AddFrei0rArgsCommand(CLI::App& app, Frei0rArgs& args) {
  CLI::App* command = app.add_subcommand(
      "frei0r-args",
      "print the frei0r filter with these values as HOST's command line takes it: ffmpeg "
      "the value of -vf, gstreamer the element for gst-launch-1.0, melt what follows -filter");
  command->add_option("HOST", args.host, "ffmpeg, gstreamer or melt")
      ->required()
      ->check(CLI::IsMember({"ffmpeg", "gstreamer", "melt"}));
  command->add_option("--distance", args.distance, "Distance in pixels (default 0)")
      ->type_name("PX");
  command->add_option("--direction", args.direction, "Direction in degrees (default 90)")
      ->type_name("DEG");
  command->add_option("--speed", args.speed, "Speed in pixels per second (default 0)")
      ->type_name("PX_PER_S");
  command->add_option("--tiling", args.tiling, "off, repeat, mirror or slide (default repeat)")
      ->type_name("MODE");
  command
      ->add_option("--offset", args.offset,
                   "a shift in pixels at full resolution, X to the right and Y down, such as "
                   "21,37: sets Distance and Direction (instead of --distance and "
                   "--direction) to the values, to 1/10000, that land nearest; whole pixels "
                   "up to about 270 px away copy pixels exactly")
      ->type_name("X,Y")
      ->allow_extra_args(false);
  command
      ->add_option("--threads", args.threads,
                   "threads over a frame's rows, 0 to 1000 (0, the default: all)")
      ->type_name("N");
  command->footer(
      "Example:\n"
      "  ffmpeg -i in.mp4 -vf \"$(tidewarp frei0r-args ffmpeg --speed 120 --tiling mirror)\" "
      "-pix_fmt yuv420p out.mp4");
  return command;
}

std::string Frei0rArgsLine(const Frei0rArgs& args, std::string* warning) {
  using frei0r_params::kDirection;
  using frei0r_params::kDistance;
  using frei0r_params::kSpeed;
  const frei0r_params::Values defaults = frei0r_params::Defaults();
  std::optional<double> given_distance = args.distance, given_direction = args.direction;
  if (args.offset) {
    if (args.distance || args.direction) {
      throw UsageError(std::string("--offset and ") +
                       (args.distance ? "--distance" : "--direction") +
                       " both set the shift; give --offset X,Y or --distance and --direction");
    }
    double x = 0, y = 0;
    ParseOffset(*args.offset, x, y);
    const Frei0rOffset p = Frei0rParamsForOffset(x, y);
    given_distance = p.distance;
    given_direction = p.direction;
    const double miss = std::max(std::abs(p.x - x), std::abs(p.y - y));
    if (miss > kWholePixelSnap && warning != nullptr) {
      *warning = "tidewarp: warning: --offset " + NumberText(x) + "," + NumberText(y) +
                 " becomes a shift of " + NumberText(p.x) + "," + NumberText(p.y) + ", " +
                 NumberText(miss) +
                 " px off: frei0r hosts pass Direction to 1/10000 degree, too coarse for "
                 "this distance to land within 1/4096 px; the image is resampled";
    }
  }
  const double distance = Linear(kDistance, args.offset ? "--offset" : "--distance",
                                 given_distance.value_or(defaults.distance),
                                 params::kDistance.valid_min, params::kDistance.valid_max);
  const double direction =
      Linear(kDirection, "--direction", given_direction.value_or(defaults.direction),
             frei0r_params::kDirectionMin, frei0r_params::kDirectionMax);
  const double speed = Linear(kSpeed, "--speed", args.speed.value_or(defaults.speed),
                              params::kSpeed.valid_min, params::kSpeed.valid_max);
  const int32_t mode = args.tiling ? TilingMode(*args.tiling) : defaults.tiling;
  const double tiling = frei0r_params::ToFrei0r(frei0r_params::kTiling, mode);
  std::optional<double> threads;
  if (args.threads) {
    if (*args.threads < 0 || *args.threads > frei0r_params::kThreadsMax) {
      throw UsageError("--threads " + std::to_string(*args.threads) + " is outside 0 to " +
                       std::to_string(frei0r_params::kThreadsMax));
    }
    threads = frei0r_params::ToFrei0r(frei0r_params::kThreads, *args.threads);
  }

  const std::string values[] = {
      ValueText(kDistance, frei0r_params::FromFrei0r(kDistance, distance)),
      ValueText(kDirection, frei0r_params::FromFrei0r(kDirection, direction)),
      ValueText(kSpeed, frei0r_params::FromFrei0r(kSpeed, speed)), Shortest(tiling)};
  std::string line;
  if (args.host == "ffmpeg") {
    // In parameter order, separated by '|'; ffmpeg passes the time in milliseconds and
    // takes a frei0r bool as y or n.
    line = "frei0r=qz_tidewarp:";
    for (const std::string& v : values) line += v + "|";
    line += "y";
    if (threads) line += "|" + Shortest(*threads);
    return line;
  }
  const bool gstreamer = args.host == "gstreamer";
  line = gstreamer ? "frei0r-filter-qz-tidewarp" : "frei0r.qz_tidewarp";
  for (int index = 0; index < 4; ++index) {
    std::string name = frei0r_params::InfoOf(index)->name;
    // GStreamer's wrapper names a property by the parameter's name in lower case.
    if (gstreamer) name = ChoiceName(name);
    line += " " + name + "=" + values[index];
  }
  if (threads) line += std::string(gstreamer ? " threads=" : " Threads=") + Shortest(*threads);
  return line;
}

}  // namespace tidewarp
