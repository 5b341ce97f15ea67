#include "render_sequence.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <utility>

#include "effect_params.h"
#include "errors.h"
#include "image_io.h"
#include "input_file.h"
#include "progress.h"

namespace tidewarp {
namespace {

std::string RectText(const PF_LRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

bool SameRect(const PF_LRect& a, const PF_LRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The part of the layer that a request covers, as the host expects the effect to report it.
PF_LRect OutputRect(const RenderOptions& options, int32_t width, int32_t height) {
  const PF_LRect layer{0, 0, width, height};
  if (!options.region) return layer;
  const PF_LRect& r = *options.region;
  const PF_LRect clipped{std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width),
                         std::min(r.bottom, height)};
  if (clipped.left >= clipped.right || clipped.top >= clipped.bottom) {
    throw UsageError("--region " + RectText(r) + " does not overlap the layer, which is " +
                     RectText(layer) + " at the render resolution");
  }
  return clipped;
}

int32_t TimeOriginFrame(const RenderOptions& options) {
  switch (options.time_origin) {
    case TimeOrigin::kZero:
      break;
    case TimeOrigin::kFirst:
      return options.frame;
    case TimeOrigin::kFrame:
      return options.time_origin_frame;
  }
  return 0;
}

// Renders one layer (one group of channels of one part) into `output`.
void RenderLayer(Module& module, const RenderOptions& options, const headless::ParamValues& values,
                 const Frame& frame, const InputPart& part, const headless::Image& layer,
                 headless::Image& output) {
  headless::RenderJob job;
  job.input = &layer;
  job.output = &output;
  job.params = values;
  job.current_time = static_cast<int32_t>((int64_t{frame.number} - TimeOriginFrame(options)) *
                                          options.time.time_step);
  job.time_step = options.time.time_step;
  job.time_scale = options.time.time_scale;
  job.downsample_x = PF_RationalScale{options.downsample_x.num, options.downsample_x.den};
  job.downsample_y = PF_RationalScale{options.downsample_y.num, options.downsample_y.den};
  job.layer_width = part.full_width;
  job.layer_height = part.full_height;
  if (options.region) job.request = *options.region;

  headless::Host& host = module.host();
  const std::string at = " at frame " + std::to_string(frame.number);
  if (options.route == Route::kSmart) {
    const headless::SmartResult result = host.RenderSmart(job);
    CheckCommand(PF_Cmd_SMART_PRE_RENDER, result.pre_render, at);
    CheckCommand(PF_Cmd_SMART_RENDER, result.render, at);
    const PF_LRect& reported = result.pre_render_output.result_rect;
    const PF_LRect rect = OutputRect(options, layer.width(), layer.height());
    if (!SameRect(reported, rect)) {
      throw ModuleError("the module's " + CommandName(PF_Cmd_SMART_PRE_RENDER) +
                        " reported result_rect " + RectText(reported) + at +
                        ", where the host expected " + RectText(rect));
    }
  } else {
    CheckCommand(PF_Cmd_RENDER, host.RenderClassic(job), at);
  }
  if (!host.ledger().Balanced()) {
    throw ModuleError("the module did not give back what it took from the host" + at + ": " +
                      host.ledger().Describe());
  }
  host.ClearRecords();
}

// What becomes of a frame besides a plain render.
struct FrameFill {
  std::optional<std::string> input;  // a missing input frame read from another file
  bool blank = false;                // ... with its pixels cleared (--missing black)
};

void RenderFrame(Module& module, const RenderOptions& options, const headless::ParamValues& values,
                 const Frame& frame, const FrameFill& fill, uint64_t memory_limit) {
  const std::string& path = fill.input ? *fill.input : frame.input;
  InputFrame input =
      ReadFrame(path, options.depth, options.downsample_x, options.downsample_y, memory_limit);
  std::vector<RenderedPart> rendered;
  int64_t lost_glow = 0;
  bool has_alpha = false;
  for (InputPart& part : input.parts) {
    if (fill.blank) {
      for (headless::Image& layer : part.layers) layer.Fill(0);
    }
    lost_glow += fill.blank ? 0 : part.lost_glow;
    has_alpha = has_alpha || part.alpha >= 0;
    const headless::Image& first = part.layers.front();
    const PF_LRect rect = OutputRect(options, first.width(), first.height());
    RenderedPart out;
    out.rect = rect;
    // Every group is one more render of the same frame with the same parameters.
    for (const headless::Image& layer : part.layers) {
      out.groups.emplace_back(layer.depth(), rect.right - rect.left, rect.bottom - rect.top);
      RenderLayer(module, options, values, frame, part, layer, out.groups.back());
    }
    rendered.push_back(std::move(out));
  }
  if (lost_glow > 0) {
    std::fprintf(stderr,
                 "tidewarp: warning: %s: %lld pixels have alpha 0 but colour (associated alpha); "
                 "the host's straight-alpha pixels cannot hold them, so they come out "
                 "transparent black\n",
                 path.c_str(), static_cast<long long>(lost_glow));
  }
  OutputSettings settings;
  settings.depth = options.depth;
  settings.compression = options.compression;
  settings.quality = options.quality;
  settings.add_alpha = !has_alpha && (CanMakeTransparency(values) || fill.blank);
  settings.region = options.region;
  WriteFrame(input, rendered, settings, frame.output);
}

bool Exists(const std::string& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0;
}

// Frame numbers as a short list: "3, 7 to 9".
std::string NumberList(const std::vector<int>& numbers) {
  std::string text;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(numbers[i]);
    if (j > i) text += " to " + std::to_string(numbers[j]);
    i = j + 1;
  }
  return text;
}

// Before the first render: every input frame that is missing, reported at once or filled
// as --missing says; every output that is one of the inputs, or whose folder is missing;
// the outputs --no-clobber keeps. A still input is looked at once, and refusing stops at
// kListed missing frames, so a long run of missing frames costs little to report.
constexpr size_t kListed = 1000;

struct Checked {
  // The missing input frames as runs of frame indices, first and last, in order: a frame
  // of a run is filled from the frame before the run, which exists, or for a run at the
  // start from the first frame present. Runs, not frames, so that a long sequence with
  // gaps costs memory by its gaps, not its length.
  std::vector<std::pair<int, int>> missing;
  int first_present = 0;
  std::set<int> kept;  // frame indices
};

Checked CheckFrames(const FramePlan& plan, const RenderOptions& options) {
  Checked checked;
  const bool sequence = FramePattern::Find(options.input, "INPUT").has_value();
  // A still is one file for every frame, opened here to report why it cannot be read.
  if (!sequence) CheckInput(options.input);
  const int count = sequence ? plan.count() : 1;
  std::vector<int> missing;  // the first kListed missing frame indices, for the report
  std::optional<int> first_present;
  for (int i = 0; i < count; ++i) {
    if (Exists(plan.At(i).input)) {
      if (!first_present) first_present = i;
      continue;
    }
    if (missing.size() < kListed) missing.push_back(i);
    if (!checked.missing.empty() && checked.missing.back().second == i - 1) {
      checked.missing.back().second = i;
    } else {
      checked.missing.emplace_back(i, i);
    }
    if ((options.missing == MissingFrames::kError || !first_present) && missing.size() >= kListed) {
      break;
    }
  }
  if (!missing.empty() && (options.missing == MissingFrames::kError || !first_present)) {
    const Frame first = plan.At(missing.front());
    if (!sequence) throw FileError("cannot read input " + first.input + ": it does not exist");
    std::vector<int> numbers;
    for (int i : missing) numbers.push_back(plan.At(i).number);
    const bool all = !first_present;
    const bool more = missing.size() >= kListed && missing.back() + 1 < plan.count();
    throw FileError("cannot read input " + first.input + ": " +
                    (all && !more
                         ? (plan.count() == 1 ? std::string("it does not exist")
                                              : "none of the " + std::to_string(plan.count()) +
                                                    " frames of " + options.input + " exists")
                         : (more ? "at least " : "") + std::to_string(missing.size()) + " of " +
                               std::to_string(plan.count()) + " frames of " + options.input +
                               " are missing: " + NumberList(numbers) + (more ? ", ..." : "") +
                               (all ? "" : " (--missing black or hold renders them)")));
  }
  if (first_present) checked.first_present = *first_present;

  // An output that is one of the inputs, by device and inode, whatever its name.
  std::set<std::pair<dev_t, ino_t>> inputs;
  for (int i = 0; i < count; ++i) {
    struct stat s {};
    if (::stat(plan.At(i).input.c_str(), &s) == 0) inputs.insert({s.st_dev, s.st_ino});
  }
  const bool numbered_output = FramePattern::Find(options.output, "OUTPUT").has_value();
  std::string folder_checked;
  for (int i = 0; i < (numbered_output ? plan.count() : 1); ++i) {
    const Frame frame = plan.At(i);
    const std::string folder = frame.output.substr(0, frame.output.rfind('/') + 1);
    if (i == 0 || folder != folder_checked) {
      CheckOutputPath(frame.output);
      folder_checked = folder;
    }
    struct stat s {};
    if (::stat(frame.output.c_str(), &s) != 0) continue;
    if (inputs.count({s.st_dev, s.st_ino}) > 0) {
      throw FileError("cannot write " + frame.output +
                      ": it is one of the render's inputs; write to another file");
    }
    if (options.no_clobber) checked.kept.insert(i);
  }
  return checked;
}

}  // namespace

void RenderSequence(Module& module, const RenderOptions& options) {
  const DeclaredParams declared = FindDeclaredParams(module.host().params());
  const headless::ParamValues values = ValuesFor(declared, options);
  const FramePlan frames(options);
  const Checked checked = CheckFrames(frames, options);
  module.host().SetThreads(options.threads);
  const uint64_t memory_limit = options.max_memory != 0 ? options.max_memory : DefaultMemoryLimit();

  Progress progress(stderr, options.output, frames.count());
  size_t run = 0;  // the first run of missing frames not yet behind
  for (int i = 0; i < frames.count(); ++i) {
    const Frame frame = frames.At(i);
    if (checked.kept.count(i) > 0) {
      progress.FrameKept(frame.number, frame.output);
      continue;
    }
    // Hold: the nearest frame before that exists, else the nearest after. Black: the same
    // file for its layout, with its pixels cleared.
    while (run < checked.missing.size() && checked.missing[run].second < i) ++run;
    FrameFill fill;
    if (run < checked.missing.size() && checked.missing[run].first <= i) {
      const int first = checked.missing[run].first;
      fill.input = frames.At(first > 0 ? first - 1 : checked.first_present).input;
      fill.blank = options.missing == MissingFrames::kBlack;
    }
    RenderFrame(module, options, values, frame, fill, memory_limit);
    progress.FrameDone(frame.number, frame.output);
  }
  progress.Finish();
}

}  // namespace tidewarp
