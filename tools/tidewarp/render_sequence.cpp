#include "render_sequence.h"

#include <algorithm>
#include <cstdio>
#include <optional>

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

void RenderFrame(Module& module, const RenderOptions& options, const headless::ParamValues& values,
                 const Frame& frame, uint64_t memory_limit) {
  const Layer layer = ReadLayer(frame.input, options.depth, options.downsample_x,
                                options.downsample_y, memory_limit);
  const PF_LRect rect = OutputRect(options, layer.image.width(), layer.image.height());
  headless::Image output(layer.image.depth(), rect.right - rect.left, rect.bottom - rect.top);

  headless::RenderJob job;
  job.input = &layer.image;
  job.output = &output;
  job.params = values;
  job.current_time = frame.number * options.time.time_step;
  job.time_step = options.time.time_step;
  job.time_scale = options.time.time_scale;
  job.downsample_x = PF_RationalScale{options.downsample_x.num, options.downsample_x.den};
  job.downsample_y = PF_RationalScale{options.downsample_y.num, options.downsample_y.den};
  job.layer_width = layer.full_width;
  job.layer_height = layer.full_height;
  if (options.region) job.request = *options.region;

  headless::Host& host = module.host();
  const std::string at = " at frame " + std::to_string(frame.number);
  if (options.route == Route::kSmart) {
    const headless::SmartResult result = host.RenderSmart(job);
    CheckCommand(PF_Cmd_SMART_PRE_RENDER, result.pre_render, at);
    CheckCommand(PF_Cmd_SMART_RENDER, result.render, at);
    const PF_LRect& reported = result.pre_render_output.result_rect;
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

  const OutputChannels channels{layer.has_alpha || CanMakeTransparency(values), layer.grey};
  WriteImage(output, channels, frame.output);
}

}  // namespace

void RenderSequence(Module& module, const RenderOptions& options) {
  const DeclaredParams declared = FindDeclaredParams(module.host().params());
  const headless::ParamValues values = ValuesFor(declared, options);
  const FramePlan frames(options);
  CheckOutputFormat(options.output);
  module.host().SetThreads(options.threads);
  const uint64_t memory_limit = options.max_memory != 0 ? options.max_memory : DefaultMemoryLimit();

  Progress progress(stderr, options.output, frames.count());
  for (int i = 0; i < frames.count(); ++i) {
    const Frame frame = frames.At(i);
    RenderFrame(module, options, values, frame, memory_limit);
    progress.FrameDone(frame.number, frame.output);
  }
  progress.Finish();
}

}  // namespace tidewarp
