#include "render_command.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "background_option.h"
#include "errors.h"
#include "frame_pattern.h"
#include "frame_plan.h"
#include "memory_limit.h"
#include "module_path.h"
#include "offset_option.h"
#include "output_plan.h"
#include "sequence_on_disk.h"
#include "terminal_text.h"
#include "thread_limit.h"

namespace tidewarp {
namespace {

double Finite(const CLI::Option* option, double value) {
  if (!std::isfinite(value)) {
    throw UsageError(option->get_name() + " " + NumberText(value) + " is not a finite number");
  }
  return value;
}

// A check of a whole number option at least `lowest`, its message written as people write
// it (CLI11's own prints the type's whole range).
CLI::Validator AtLeast(long long lowest) {
  return CLI::Validator(
      [lowest](std::string& text) -> std::string {
        const auto value = WholeNumber<long long>(text);
        if (!value) return "'" + text + "' is not a whole number";
        if (*value < lowest) return text + " is below " + std::to_string(lowest);
        return std::string();
      },
      "", "");
}

}  // namespace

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
                  "frames per second, a decimal or a fraction such as 30000/1001 or 25/1; "
                  "23.976, 29.97 and 59.94 become the time bases 24000/1001, 30000/1001 and "
                  "60000/1001 a host uses")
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
                  "the host image depth in bits; auto renders 8-bit files in 8 bits and "
                  "anything else in float (16-bit files so come back exact; 16 is the "
                  "host's own 16-bit path) and the output keeps the input's data formats; a "
                  "number also sets the output's")
      ->type_name("8|16|32|auto")
      ->check(CLI::IsMember({"8", "16", "32", "auto"}).description(""))
      ->capture_default_str();
  args.data_format_opt =
      render
          .add_option("--data-format", args.data_format,
                      "what the output stores per channel, as oiiotool's -d names it: uint8, "
                      "uint10 and uint12 (DPX), uint16, half (OpenEXR) or float (TIFF, "
                      "OpenEXR; uint32 channels stay so); default: --depth's when a number, "
                      "else the input's as near as the format holds it (float to DPX: uint16)")
          ->type_name("uint8|uint10|uint12|uint16|half|float")
          ->check(CLI::IsMember(DataFormatNames()).description(""));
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
  o.time = TimeBaseOfText(fps);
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
      o.notes.push_back("tidewarp: " + input + ": rendering the frames found, " + RunText(run) +
                        " (--frames " + RunText(run) + ")");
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
  if (data_format_opt->count() > 0) o.data_format = ParseDataFormat(data_format);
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
  o.max_memory = max_memory.empty() ? DefaultMemoryLimit(threads) : ParseSize(max_memory);
  o.jobs = jobs;
  o.plugin = FindPluginPath(plugin);

  // Every frame's time, counted from the time origin, must be an int32 of the host's.
  const int64_t last = int64_t{o.frame} + o.frames - 1;
  const int64_t origin = TimeOriginFrame(o);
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

CLI::App* AddRenderCommand(CLI::App& app, RenderArgs& args) {
  CLI::App* render = app.add_subcommand("render", "render one frame or a sequence of frames");
  AddRenderOptions(*render, args);
  render->footer(
      "Examples:\n"
      "  tidewarp render card.png -o moved.png --distance 40 --direction 45 --tiling mirror\n"
      "  tidewarp render card.png -o out_%04d.png --speed 120 --frames 24 --fps 29.97\n"
      "  tidewarp render in_####.exr -o out_####.exr --frames 1001-1100 --time-origin first\n"
      "  tidewarp render plate.tif -o half.tif --downsample 1/2 --region 0,0,320,180\n\n" +
      std::string(kExitCodes));
  return render;
}

}  // namespace tidewarp
