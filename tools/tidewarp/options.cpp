#include "options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>
#include <system_error>
#include <thread>
#include <tuple>

#include <unistd.h>

#include <cstdlib>

#include "channel_choice.h"
#include "errors.h"
#include "memory_estimate.h"
#include "offset_option.h"
#include "output_plan.h"
#include "sequence_on_disk.h"

namespace tidewarp {
namespace {

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

double Finite(const CLI::Option* option, double value) {
  if (!std::isfinite(value)) {
    throw UsageError(option->get_name() + " " + NumberText(value) + " is not a finite number");
  }
  return value;
}

// A whole decimal number making up all of `text`, or nothing.
template <typename Int>
std::optional<Int> WholeNumber(const std::string& text) {
  Int value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<FramePattern> FramePattern::Find(const std::string& name, const char* what) {
  FramePattern pattern;
  bool found = false;
  std::string* part = &pattern.prefix_;
  auto number = [&](bool zero, int width) {
    if (found) {
      throw UsageError(std::string(what) + " " + Quoted(name) +
                       " holds more than one frame number");
    }
    found = true;
    pattern.zero_pad_ = zero;
    pattern.width_ = width;
    part = &pattern.suffix_;
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '#' || c == '@') {
      size_t j = i;
      while (j < name.size() && name[j] == c) ++j;
      const int run = static_cast<int>(j - i);
      number(true, c == '#' && run == 1 ? 4 : run);
      i = j - 1;
      continue;
    }
    if (c != '%') {
      *part += c;
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    const bool zero = j < name.size() && name[j] == '0';
    if (zero) ++j;
    const size_t digits = j;
    while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
    const std::string width = name.substr(digits, j - digits);
    const bool conversion = j < name.size() && name[j] == 'd';
    if (j == i + 1 && !conversion) {
      *part += '%';  // nothing of a conversion follows: a plain percent sign
      continue;
    }
    if (!conversion || width.size() > 2) {
      throw UsageError(std::string(what) + " " + Quoted(name) +
                       ": a frame number is written as %d or %0Nd (such as %04d), #### or @@@@; "
                       "a % followed by other characters is a plain percent sign");
    }
    number(zero, width.empty() ? 0 : std::stoi(width));
    i = j;
  }
  if (!found) return std::nullopt;
  return pattern;
}

std::string FramePattern::Format(int frame) const {
  // As printf pads, but never cut: the width may exceed any fixed buffer.
  const bool negative = frame < 0;
  std::string digits = std::to_string(frame);
  if (negative) digits.erase(0, 1);
  const size_t used = digits.size() + (negative ? 1 : 0);
  const size_t padding = static_cast<size_t>(width_) > used ? width_ - used : 0;
  std::string number;
  if (zero_pad_) {
    number = (negative ? "-" : "") + std::string(padding, '0') + digits;
  } else {
    number = std::string(padding, ' ') + (negative ? "-" : "") + digits;
  }
  return prefix_ + number + suffix_;
}

std::optional<int> FramePattern::Match(const std::string& name) const {
  if (name.size() <= prefix_.size() + suffix_.size() ||
      name.compare(0, prefix_.size(), prefix_) != 0 ||
      name.compare(name.size() - suffix_.size(), suffix_.size(), suffix_) != 0) {
    return std::nullopt;
  }
  std::string middle = name.substr(prefix_.size(), name.size() - prefix_.size() - suffix_.size());
  const size_t digits = middle.find_first_not_of(' ');  // printf pads %4d with spaces
  if (digits == std::string::npos) return std::nullopt;
  const auto number = WholeNumber<int>(middle.substr(digits));
  if (!number || *number < 0 || Format(*number) != name) return std::nullopt;
  return number;
}

int MaxThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return 4 * static_cast<int>(cores == 0 ? 1 : std::min(cores, 1u << 20));
}

void CheckThreads(int threads, const char* option) {
  if (threads < 0 || threads > MaxThreads()) {
    throw UsageError(std::string(option) + " " + std::to_string(threads) +
                     ": the worker threads are 0 (all) up to " + std::to_string(MaxThreads()) +
                     ", 4 for each of the " + std::to_string(MaxThreads() / 4) +
                     " hardware threads");
  }
}

uint64_t ParseSize(const std::string& text) {
  const auto refuse = [&] {
    return UsageError("--max-memory: " + Quoted(text) +
                      " is not a size such as 512M, 2G or 1.5G (bytes; K, M, G, T: 1024, "
                      "1024², 1024³, 1024⁴ bytes)");
  };
  size_t end = 0;
  while (end < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
    ++end;
  }
  if (end == 0) throw refuse();
  double number = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, number);
  if (ec != std::errc() || ptr != text.data() + end) throw refuse();
  std::string unit = text.substr(end);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (unit.size() > 1 && (unit.substr(1) == "B" || unit.substr(1) == "IB")) unit.resize(1);
  double scale = 1;
  if (unit == "K") {
    scale = 1024.0;
  } else if (unit == "M") {
    scale = 1024.0 * 1024;
  } else if (unit == "G") {
    scale = 1024.0 * 1024 * 1024;
  } else if (unit == "T") {
    scale = 1024.0 * 1024 * 1024 * 1024;
  } else if (!unit.empty() && unit != "B") {
    throw refuse();
  }
  const double bytes = number * scale;
  if (!(bytes >= 1) || bytes >= 1.8e19) throw refuse();
  return static_cast<uint64_t>(bytes);
}

std::string NumberText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

namespace {

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

}  // namespace

CLI::Validator AtLeast(long long lowest) {
  return CLI::Validator(
      [lowest](std::string& text) -> std::string {
        long long value = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (ec != std::errc() || ptr != end || text.empty())
          return "'" + text + "' is not a whole number";
        if (value < lowest) return text + " is below " + std::to_string(lowest);
        return std::string();
      },
      "", "");
}

std::string FindPluginPath(const std::string& typed) {
  if (!typed.empty()) return typed;
  if (const char* env = std::getenv("TIDEWARP_PLUGIN"); env != nullptr && *env != '\0') return env;
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  const std::string dir = n > 0 ? Directory(std::string(exe, static_cast<size_t>(n))) : ".";
  const std::string candidates[] = {
      dir + "/" TIDEWARP_MODULE_NAME,
      dir + "/" TIDEWARP_INSTALLED_MODULE_FOLDER "/" TIDEWARP_MODULE_NAME,
      dir + "/" TIDEWARP_BUILD_MODULE_FOLDER "/" TIDEWARP_MODULE_NAME,
  };
  for (const std::string& candidate : candidates) {
    if (Exists(candidate)) return candidate;
  }
  return candidates[1];  // where an installed tool expects it, for the message
}

void AddPluginOption(CLI::App& command, std::string& plugin) {
  command
      .add_option("--plugin", plugin,
                  "the effect module to load (default: $TIDEWARP_PLUGIN, else " TIDEWARP_MODULE_NAME
                  " beside the tool, else in " TIDEWARP_INSTALLED_MODULE_FOLDER
                  " from the tool's folder, as installed)")
      ->type_name("PATH");
}

void AddRenderOptions(CLI::App& render, RenderArgs& args) {
  render
      .add_option("INPUT", args.input,
                  "the input image; with a frame number such as in_%04d.png, in_####.png or "
                  "in_@@@.png, a numbered sequence of which frame N reads file N (without "
                  "--frame or --frames: the frames found on disk)")
      ->required();
  render
      .add_option("-o,--output", args.output,
                  "the output image, its format from its extension; with several frames, it "
                  "holds a frame number such as out_%04d.png or out_####.png")
      ->required()
      ->type_name("OUTPUT");

  args.distance_opt = render.add_option(
      "--distance", args.distance,
      "Distance in pixels at full resolution (default and valid range: the module's, see "
      "`tidewarp info`)");
  args.distance_opt->type_name("PX");
  args.direction_opt = render.add_option(
      "--direction", args.direction,
      "Direction in degrees clockwise from the top (0 up, 90 right), rounded to the nearest "
      "16.16 fixed-point value (default: the module's)");
  args.direction_opt->type_name("DEG");
  args.speed_opt = render.add_option(
      "--speed", args.speed,
      "Speed in full-resolution pixels per second (default and valid range: the module's)");
  args.speed_opt->type_name("PX_PER_S");
  args.tiling_opt = render.add_option(
      "--tiling", args.tiling,
      "edge mode: one of the module's Tiling choices, any case (`tidewarp info` lists them; "
      "default: the module's)");
  args.tiling_opt->type_name("MODE");
  args.offset_opt = render.add_option(
      "--offset", args.offset,
      "a shift in pixels at full resolution, X to the right and Y down, such as 21,37 or "
      "-4,0: sets Distance and Direction (instead of --distance and --direction); whole "
      "pixels up to about 1800 px away copy pixels exactly");
  args.offset_opt->type_name("X,Y")->allow_extra_args(false);

  render
      .add_option("--fps", args.fps,
                  "frames per second; 23.976, 29.97 and 59.94 become the time bases 24000/1001, "
                  "30000/1001 and 60000/1001 a host uses")
      ->type_name("F")
      ->capture_default_str();
  args.frame_opt = render.add_option("--frame", args.frame, "the first frame to render (0)")
                       ->type_name("N")
                       ->check(AtLeast(0));
  args.frames_opt =
      render
          .add_option("--frames", args.frames,
                      "the frames to render: a count N from --frame on, or a range FIRST-LAST "
                      "such as 1001-1100; OUTPUT then holds a frame number")
          ->type_name("N|FIRST-LAST");
  args.chunk_opt =
      render
          .add_option("--chunk", args.chunk,
                      "render only chunk K of N contiguous chunks of the --frames range, "
                      "counted from 0 as job array task ids are (0/4 to 3/4); the chunks "
                      "differ by at most one frame and together are the range, each frame once")
          ->type_name("K/N");
  render
      .add_option("--time-origin", args.time_origin,
                  "where time 0 lies: zero (frame N is at N / fps, so separate renders of one "
                  "sequence agree), first (the first frame rendered), or a frame number")
      ->type_name("zero|first|N")
      ->capture_default_str();
  render
      .add_option("--missing", args.missing,
                  "a frame missing from the input sequence: error (refuse before rendering), "
                  "black (render a transparent frame) or hold (the frame before it)")
      ->type_name("error|black|hold")
      ->check(CLI::IsMember({"error", "black", "hold"}).description(""))
      ->capture_default_str();
  render.add_flag("-n,--no-clobber", args.no_clobber,
                  "keep outputs that exist already, rendering only the others (default: replace "
                  "them)");
  args.compression_opt =
      render
          .add_option(
              "--compression", args.compression,
              "the output's compression, as oiiotool names it, such as zip, zip:9, dwab:45, "
              "piz, lzw, none (default: the input's when the format is the same, zip:" +
                  std::to_string(kZipLevel) + " for PNG and zip-compressed TIFF)")
          ->type_name("NAME");
  args.quality_opt = render
                         .add_option("--quality", args.quality,
                                     "the output's quality for lossy formats such as JPEG, 1 to "
                                     "100 (default: the input's, estimated)")
                         ->type_name("Q")
                         ->check(CLI::Range(1, 100).description(""));
  render
      .add_option("--channels", args.channels,
                  "the channels to write, and so to render, in order: names or layer "
                  "prefixes, such as ViewLayer.Combined or R,G,B,Depth.Z (default: every "
                  "channel the output's format holds, else the colour layer with its alpha)")
      ->type_name("LIST")
      ->delimiter(',');
  render
      .add_option("--background", args.background,
                  "what an output without alpha (JPEG) shows where the render is transparent: "
                  "black (the colour multiplied by alpha), white, grey, R,G,B from 0 to 1 or "
                  "#rrggbb")
      ->type_name("COLOUR")
      ->capture_default_str();
  render
      .add_option("--depth", args.depth,
                  "the host image depth in bits; auto follows the input's data type (8-bit "
                  "and 16-bit files stay so, anything else renders in float) and the output "
                  "keeps the input's data formats; a number also sets the output's")
      ->type_name("8|16|32|auto")
      ->check(CLI::IsMember({"8", "16", "32", "auto"}).description(""))
      ->capture_default_str();
  render
      .add_option("--downsample", args.downsample,
                  "render resolution per axis as a fraction of full size, such as 1/2 or "
                  "1/2,1/4 (default 1): the input is scaled to it, the output written at it, "
                  "and the module sees the full layer size and these factors")
      ->type_name("X[,Y]")
      ->delimiter(',')
      ->expected(1, 2);
  render
      .add_option("--route", args.route,
                  "render route: smart (pre-render, then render) or classic (one render)")
      ->type_name("smart|classic")
      ->check(CLI::IsMember({"smart", "classic"}).description(""))
      ->capture_default_str();
  args.region_opt = render
                        .add_option("--region", args.region,
                                    "smart route: the output request, left, top, right, bottom "
                                    "in layer pixels at the render resolution; the output is "
                                    "the part the module reports (default: the whole layer)")
                        ->type_name("L,T,R,B")
                        ->delimiter(',')
                        ->expected(4);
  render
      .add_option("--threads", args.threads,
                  "worker threads of the run, shared by the frames in flight and each frame's "
                  "pixel iteration; 0: all; at most 4 per hardware thread")
      ->type_name("N")
      ->capture_default_str();
  render
      .add_option("--max-memory", args.max_memory,
                  "the memory the frames in flight may need together, such as 512M or 2G "
                  "(default: half the machine's memory or of the process's limit); a frame "
                  "waits until the frames before it leave room for it, and a frame larger "
                  "than this alone is refused from its header, before any pixel is read")
      ->type_name("SIZE");
  render
      .add_option("--jobs", args.jobs,
                  "frames in flight at once (read, rendered and written side by side, put in "
                  "place in frame order); 0: one per thread, as many as --max-memory holds")
      ->type_name("N")
      ->check(CLI::Range(0, 32))
      ->capture_default_str();
  AddPluginOption(render, args.plugin);
}

RenderOptions RenderArgs::Resolve() const {
  RenderOptions o;
  o.input = input;
  o.output = output;
  if (distance_opt->count() > 0) o.distance = Finite(distance_opt, distance);
  if (direction_opt->count() > 0) o.direction = Finite(direction_opt, direction);
  if (speed_opt->count() > 0) o.speed = Finite(speed_opt, speed);
  if (tiling_opt->count() > 0) o.tiling = tiling;
  if (offset_opt->count() > 0) {
    for (const CLI::Option* other : {distance_opt, direction_opt}) {
      if (other->count() > 0) {
        throw UsageError("--offset and " + other->get_name() +
                         " both set the shift; give --offset X,Y or --distance and "
                         "--direction");
      }
    }
    double x = 0, y = 0;
    ParseOffset(offset, x, y);
    const OffsetParams p = ParamsForOffset(x, y);
    o.distance = p.distance;
    o.direction = p.direction / 65536.0;  // exact: the option rounds it back to the same
    o.offset = std::make_pair(x, y);
    const double miss = std::max(std::abs(p.x - x), std::abs(p.y - y));
    if (miss > kWholePixelSnap) {
      o.notes.push_back("tidewarp: warning: --offset " + NumberText(x) + "," + NumberText(y) +
                        " becomes a shift of " + NumberText(p.x) + "," + NumberText(p.y) + ", " +
                        NumberText(miss) +
                        " px off: the host's Direction is a 16.16 fixed-point angle, too "
                        "coarse for this distance to land within 1/4096 px; the image is "
                        "resampled");
    }
  }
  o.time = TimeBaseOf(fps);
  o.frame = frame;
  o.sequence = frames_opt->count() > 0;
  const size_t dash = frames.find('-', 1);
  if (dash == std::string::npos) {
    const auto count = WholeNumber<int>(frames);
    if (!count && WholeNumber<uint64_t>(frames)) {
      throw UsageError("--frames " + frames + " is more frames than a run renders, 2147483647");
    }
    if (!count || *count < 1) {
      throw UsageError("--frames '" + frames +
                       "' is neither a count of 1 or more nor a range such as 1001-1100");
    }
    o.frames = *count;
  } else {
    const auto first = WholeNumber<int>(frames.substr(0, dash));
    const auto last = WholeNumber<int>(frames.substr(dash + 1));
    if (!first || !last || *first < 0 || *last < *first) {
      throw UsageError("--frames '" + frames +
                       "' is not a range FIRST-LAST of frame numbers from 0 to 2147483647, "
                       "FIRST at most LAST");
    }
    if (frame_opt->count() > 0 && frame != *first) {
      throw UsageError("--frame " + std::to_string(frame) + " and --frames " + frames +
                       " name different first frames; give one of them");
    }
    // 0-2147483647 is one frame more than an int counts.
    const int64_t count = int64_t{*last} - *first + 1;
    if (count > std::numeric_limits<int>::max()) {
      throw UsageError("--frames " + frames + " is " + std::to_string(count) +
                       " frames; a run renders at most 2147483647");
    }
    o.frame = *first;
    o.frames = static_cast<int>(count);
  }
  if (int64_t{o.frame} + o.frames - 1 > std::numeric_limits<int>::max()) {
    throw UsageError("--frame " + std::to_string(o.frame) + " and --frames " + frames +
                     " end at frame " + std::to_string(int64_t{o.frame} + o.frames - 1) +
                     ", beyond the last frame number, 2147483647");
  }
  // A numbered input and no frames named: the frames that are there.
  if (!o.sequence && frame_opt->count() == 0) {
    if (const auto pattern = FramePattern::Find(input, "INPUT")) {
      const FrameRun run = FindFramesOnDisk(*pattern, input);
      o.frame = run.first;
      o.frames = run.last - run.first + 1;
      o.sequence = true;
      o.notes.push_back("tidewarp: " + input + ": rendering the frames found, " +
                        std::to_string(run.first) +
                        (run.last > run.first ? "-" + std::to_string(run.last) : "") +
                        " (--frames " + std::to_string(run.first) +
                        (run.last > run.first ? "-" + std::to_string(run.last) : "") + ")");
    }
  }
  if (chunk_opt->count() > 0) o.chunk = ParseChunk(chunk, o.frame, o.frames);
  if (time_origin == "zero") {
    o.time_origin = TimeOrigin::kZero;
  } else if (time_origin == "first") {
    o.time_origin = TimeOrigin::kFirst;
  } else if (const auto at = WholeNumber<int>(time_origin)) {
    o.time_origin = TimeOrigin::kFrame;
    o.time_origin_frame = *at;
  } else if (WholeNumber<int64_t>(time_origin) || WholeNumber<uint64_t>(time_origin)) {
    throw UsageError("--time-origin " + time_origin +
                     " lies beyond the frame numbers, -2147483648 to 2147483647");
  } else {
    throw UsageError("--time-origin '" + time_origin + "' is not zero, first or a frame number");
  }
  o.missing = missing == "black"  ? MissingFrames::kBlack
              : missing == "hold" ? MissingFrames::kHold
                                  : MissingFrames::kError;
  o.no_clobber = no_clobber;
  if (compression_opt->count() > 0) o.compression = compression;
  if (quality_opt->count() > 0) o.quality = quality;
  for (const std::string& name : channels) {
    if (name.empty()) throw UsageError("--channels: a channel name is empty");
    o.channels.push_back(name);
  }
  o.background = ParseBackground(background);
  o.depth = depth == "8"    ? DepthChoice::k8
            : depth == "16" ? DepthChoice::k16
            : depth == "32" ? DepthChoice::kFloat
                            : DepthChoice::kAuto;
  if (!downsample.empty()) {
    try {
      o.downsample_x = ParseFraction(downsample[0]);
      o.downsample_y = downsample.size() > 1 ? ParseFraction(downsample[1]) : o.downsample_x;
    } catch (const UsageError& e) {
      throw UsageError(std::string("--downsample: ") + e.what());
    }
  }
  o.route = route == "classic" ? Route::kClassic : Route::kSmart;
  if (region_opt->count() > 0) {
    const PF_LRect r{region[0], region[1], region[2], region[3]};
    if (r.left >= r.right || r.top >= r.bottom) {
      throw UsageError("--region " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                       std::to_string(r.right) + "," + std::to_string(r.bottom) +
                       " is empty: it needs left < right and top < bottom");
    }
    if (o.route != Route::kSmart) {
      throw UsageError("--region asks for part of the output, which only the smart route does");
    }
    o.region = r;
  }
  CheckThreads(threads, "--threads");
  o.threads = threads;
  o.max_memory = max_memory.empty() ? DefaultMemoryLimit() : ParseSize(max_memory);
  o.jobs = jobs;
  o.plugin = FindPluginPath(plugin);

  // Every frame's time, counted from the time origin, must be an int32 of the host's.
  const int64_t last = int64_t{o.frame} + o.frames - 1;
  const int64_t origin = o.time_origin == TimeOrigin::kFirst   ? o.frame
                         : o.time_origin == TimeOrigin::kFrame ? o.time_origin_frame
                                                               : 0;
  for (const int64_t number : {int64_t{o.frame}, last}) {
    const int64_t time = (number - origin) * o.time.time_step;
    if (time > std::numeric_limits<int32_t>::max() || time < std::numeric_limits<int32_t>::min()) {
      throw UsageError("--frame/--frames: frame " + std::to_string(number) +
                       " lies beyond the host's time range at this frame rate" +
                       (origin != 0 ? " and --time-origin" : ""));
    }
  }
  if (o.frames > 1 && !FramePattern::Find(output, "OUTPUT")) {
    const std::string what = frames_opt->count() > 0 ? "--frames " + frames + " writes"
                                                     : "the " + std::to_string(o.frames) +
                                                           " frames found of INPUT write";
    throw UsageError(what + " several files: OUTPUT " + Quoted(output) +
                     " needs a frame number, such as out_%04d.png");
  }
  // Malformed frame numbers are refused here, whatever the frame count.
  FramePattern::Find(input, "INPUT");
  FramePattern::Find(output, "OUTPUT");
  if (o.chunk) {
    // Every chunk keeps the range's time origin, so that chunks render what one run would.
    if (o.time_origin == TimeOrigin::kFirst) {
      o.time_origin = TimeOrigin::kFrame;
      o.time_origin_frame = o.frame;
    }
    std::tie(o.frame, o.frames) = ChunkFrames(*o.chunk);
  }
  return o;
}

FrameChunk ParseChunk(const std::string& text, int first, int frames) {
  const size_t slash = text.find('/');
  const auto index = WholeNumber<int>(text.substr(0, slash));
  const auto count =
      slash == std::string::npos ? std::nullopt : WholeNumber<int>(text.substr(slash + 1));
  if (!index || !count || *index < 0 || *count < 1) {
    throw UsageError("--chunk " + Quoted(text) +
                     " is not K/N, chunk K of N counted from 0, such as 0/8 to 7/8");
  }
  if (*index >= *count) {
    throw UsageError("--chunk " + text +
                     ": chunks are counted from 0, as job array task ids "
                     "are, so the chunks of " +
                     std::to_string(*count) + " are 0/" + std::to_string(*count) + " to " +
                     std::to_string(*count - 1) + "/" + std::to_string(*count));
  }
  if (*count > frames) {
    throw UsageError("--chunk " + text + ": the range has " + std::to_string(frames) +
                     (frames == 1 ? " frame" : " frames") + ", too few for " +
                     std::to_string(*count) + " chunks (give --frames the whole range)");
  }
  return FrameChunk{*index, *count, first, frames};
}

std::pair<int, int> ChunkFrames(const FrameChunk& chunk) {
  // The first `frames % count` chunks take one frame more.
  const int64_t base = chunk.whole_frames / chunk.count, extra = chunk.whole_frames % chunk.count;
  const int64_t start = chunk.index * base + std::min<int64_t>(chunk.index, extra);
  const int64_t size = base + (chunk.index < extra ? 1 : 0);
  return {static_cast<int>(chunk.whole_first + start), static_cast<int>(size)};
}

TimeBase TimeBaseOf(double fps) {
  if (!std::isfinite(fps) || !(fps >= kMinFps) || fps > kMaxFps) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", fps);
    throw UsageError(std::string("--fps: ") + text + " is not a frame rate from 0.001 to 1000000");
  }
  // Whole and NTSC rates from 1 frame a second up; below, thousandths, of which the
  // lowest rate is still one (1/1000).
  const double whole = std::round(fps);
  if (whole >= 1 && std::abs(fps - whole) < 1e-9) {
    return TimeBase{static_cast<uint32_t>(whole), 1};
  }
  const double ntsc = std::round(fps * 1.001);
  if (ntsc >= 1 && std::abs(fps * 1.001 - ntsc) < 0.0015) {
    return TimeBase{static_cast<uint32_t>(ntsc * 1000), 1001};
  }
  const uint32_t scale = static_cast<uint32_t>(std::round(fps * 1000));
  if (scale == 0) throw UsageError("--fps " + NumberText(fps) + " is too small");
  const uint32_t divisor = std::gcd(scale, 1000u);
  return TimeBase{scale / divisor, static_cast<int32_t>(1000 / divisor)};
}

Fraction ParseFraction(const std::string& text) {
  const size_t slash = text.find('/');
  const auto num = WholeNumber<int32_t>(text.substr(0, slash));
  const auto den = slash == std::string::npos ? std::optional<uint32_t>(1u)
                                              : WholeNumber<uint32_t>(text.substr(slash + 1));
  if (!num || !den) {
    throw UsageError(Quoted(text) + " is not a fraction such as 1/2");
  }
  if (*num <= 0 || *den == 0 || static_cast<uint32_t>(*num) > *den) {
    throw UsageError(Quoted(text) + " is not a fraction above 0 and at most 1");
  }
  return Fraction{*num, *den};
}

}  // namespace tidewarp
