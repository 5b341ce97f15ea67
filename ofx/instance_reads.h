// What the instance actions read from the host: the instance's clips, its parameters at a
// time, its frame rate, the source's region of definition, and from them the engine's
// offset record for a time and render scale.
#pragma once

#include "offset_info.h"
#include "ofx_api.h"
#include "ofx_mapping.h"
#include "suites.h"

namespace ofx_plugin {

struct Clips {
  OfxImageClipHandle source = nullptr;
  OfxImageClipHandle output = nullptr;
  OfxPropertySetHandle source_props = nullptr;
  OfxPropertySetHandle output_props = nullptr;
};

OfxStatus GetClips(const Suites& s, OfxImageEffectHandle effect, Clips& clips);

// The four parameters at `time` (paramGetValueAtTime, as they animate).
OfxStatus ReadValues(const Suites& s, OfxImageEffectHandle effect, OfxTime time,
                     ofx_mapping::Values& values);

// Frames a second: the instance's kOfxImageEffectPropFrameRate (the project's), else the
// output clip's, else the source clip's; without any, ofx_mapping::kFallbackFrameRate.
double FrameRateOf(const Suites& s, OfxImageEffectHandle effect, const Clips& clips);

// The source's region of definition at `time`, in canonical coordinates and as the
// engine's layer in pixels at `render_scale`.
OfxStatus SourceRegion(const Suites& s, const Clips& clips, OfxTime time,
                       const OfxPointD& render_scale, OfxRectD& canonical, OfxRectI& layer);

// The offset record at `time` and `render_scale` over `layer`, without a source (BuildOffsetInfo
// with no source image; the render sets the source in).
OfxStatus OffsetAt(const Suites& s, OfxImageEffectHandle effect, const Clips& clips, OfxTime time,
                   const OfxPointD& render_scale, const OfxRectI& layer, OffsetInfo& info);

// The render scale of an action's arguments, 1 by 1 where it is missing or not positive.
OfxPointD RenderScaleOf(const Suites& s, OfxPropertySetHandle in_args);

}  // namespace ofx_plugin
