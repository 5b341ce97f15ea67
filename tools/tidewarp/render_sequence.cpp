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

void RenderFrame(Module& module, const RenderOptions& options, const headless::ParamValues& values,
                 const Frame& frame) {
  InputFrame input =
      ReadFrame(frame.input, options.depth, options.downsample_x, options.downsample_y);
  std::vector<RenderedPart> rendered;
  int64_t lost_glow = 0;
  bool has_alpha = false;
  for (InputPart& part : input.parts) {
    if (frame.blank) {
      for (headless::Image& layer : part.layers) layer.Fill(0);
    }
    lost_glow += frame.blank ? 0 : part.lost_glow;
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
                 frame.input.c_str(), static_cast<long long>(lost_glow));
  }
  OutputSettings settings;
  settings.depth = options.depth;
  settings.compression = options.compression;
  settings.quality = options.quality;
  settings.add_alpha = !has_alpha && (CanMakeTransparency(values) || frame.blank);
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

}  // namespace

std::vector<Frame> PlanFrames(const RenderOptions& options) {
  // A still's name is taken as it is when a file has it, whatever characters it holds.
  const bool literal_input = !options.sequence && Exists(options.input);
  const auto input = literal_input ? std::nullopt : FramePattern::Find(options.input, "INPUT");
  const auto output = FramePattern::Find(options.output, "OUTPUT");
  std::vector<Frame> frames;
  for (int i = 0; i < options.frames; ++i) {
    const int n = options.frame + i;
    frames.push_back(Frame{n,
                           input           ? input->Format(n)
                           : literal_input ? options.input
                                           : FramePattern::Literal(options.input),
                           output ? output->Format(n) : FramePattern::Literal(options.output)});
  }

  std::vector<int> missing;
  for (const Frame& frame : frames) {
    if (!Exists(frame.input)) missing.push_back(frame.number);
  }
  if (missing.size() == frames.size() && input) {
    throw FileError("cannot read input " + options.input + ": " +
                    (frames.size() == 1 ? "frame " + std::to_string(frames.front().number) + " is"
                                        : "all " + std::to_string(frames.size()) + " frames are") +
                    " missing (" + frames.front().input + (frames.size() > 1 ? ", ..." : "") + ")");
  }
  if (!missing.empty() && input) {
    if (options.missing == MissingFrames::kError) {
      throw FileError("cannot read input " + options.input + ": " + std::to_string(missing.size()) +
                      " of " + std::to_string(frames.size()) + " frames are missing: " +
                      NumberList(missing) + " (--missing black or hold renders them)");
    }
    // Hold: the nearest frame before that exists, else the nearest after. Black: the same
    // file for its layout, with its pixels cleared.
    for (size_t i = 0; i < frames.size(); ++i) {
      if (Exists(frames[i].input)) continue;
      std::optional<size_t> source;
      for (size_t j = i; j-- > 0;) {
        if (!frames[j].blank && Exists(frames[j].input)) {
          source = j;
          break;
        }
      }
      for (size_t j = i + 1; !source && j < frames.size(); ++j) {
        if (Exists(frames[j].input)) source = j;
      }
      frames[i].input = frames[*source].input;
      frames[i].blank = options.missing == MissingFrames::kBlack;
    }
  }

  // An output that is one of the inputs, by device and inode, whatever its name.
  std::set<std::pair<dev_t, ino_t>> inputs;
  for (const Frame& frame : frames) {
    struct stat s {};
    if (::stat(frame.input.c_str(), &s) == 0) inputs.insert({s.st_dev, s.st_ino});
  }
  for (Frame& frame : frames) {
    CheckOutputPath(frame.output);
    struct stat s {};
    if (::stat(frame.output.c_str(), &s) != 0) continue;
    if (inputs.count({s.st_dev, s.st_ino}) > 0) {
      throw FileError("cannot write " + frame.output +
                      ": it is one of the render's inputs; write to another file");
    }
    frame.keep = options.no_clobber;
  }
  return frames;
}

void RenderSequence(Module& module, const RenderOptions& options) {
  const DeclaredParams declared = FindDeclaredParams(module.host().params());
  const headless::ParamValues values = ValuesFor(declared, options);
  const std::vector<Frame> frames = PlanFrames(options);
  module.host().SetThreads(options.threads);

  Progress progress(stderr, options.output, static_cast<int>(frames.size()));
  for (const Frame& frame : frames) {
    if (frame.keep) {
      progress.FrameKept(frame.number, frame.output);
      continue;
    }
    RenderFrame(module, options, values, frame);
    progress.FrameDone(frame.number, frame.output);
  }
  progress.Finish();
}

}  // namespace tidewarp
