/*
 * Gathers what the host knows about an instance and turns it into the engine's inputs. GetClips
 * comes first, since its handles feed FrameRateOf, SourceRegion and OffsetAt. SourceRegion then
 * yields the pixel layer that OffsetAt takes, and OffsetAt joins it with the parameters and frame
 * rate. Nothing is kept between calls; results leave through reference arguments and return
 * values.
 */
#include "instance_reads.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "describe.h"
#include "param_index.h"

namespace ofx_plugin {

OfxStatus GetClips(const Suites& s, OfxImageEffectHandle effect, Clips& clips) {
  // Starting from nulls lets the check below catch a handle the host left unset while reporting
  // success.
  clips = Clips{};
  OfxStatus st = s.effect->clipGetHandle(effect, kOfxImageEffectSimpleSourceClipName, &clips.source,
                                         &clips.source_props);
  if (st == kOfxStatOK) {
    st = s.effect->clipGetHandle(effect, kOfxImageEffectOutputClipName, &clips.output,
                                 &clips.output_props);
  }
  if (st == kOfxStatOK && (clips.source == nullptr || clips.output == nullptr)) {
    st = kOfxStatErrBadHandle;
  }
  return st;
}

OfxStatus ReadValues(const Suites& s, OfxImageEffectHandle effect, OfxTime time,
                     ofx_mapping::Values& values) {
  OfxParamSetHandle set = nullptr;
  OfxStatus st = s.effect->getParamSet(effect, &set);
  if (st != kOfxStatOK) return st;
  OfxParamHandle handles[PARAM_COUNT] = {};
  for (int i = PARAM_DISTANCE; i <= PARAM_TILING; ++i) {
    st = s.param->paramGetHandle(set, ParamName(i), &handles[i], nullptr);
    if (st != kOfxStatOK) return st;
  }
  // paramGetValueAtTime is variadic and writes through these pointers, so the types must match the
  // parameters: double for three, int for the choice.
  double distance = 0.0, direction = 0.0, speed = 0.0;
  int tiling = 0;
  st = s.param->paramGetValueAtTime(handles[PARAM_DISTANCE], time, &distance);
  if (st == kOfxStatOK)
    st = s.param->paramGetValueAtTime(handles[PARAM_DIRECTION], time, &direction);
  if (st == kOfxStatOK) st = s.param->paramGetValueAtTime(handles[PARAM_SPEED], time, &speed);
  if (st == kOfxStatOK) st = s.param->paramGetValueAtTime(handles[PARAM_TILING], time, &tiling);
  if (st != kOfxStatOK) return st;
  // Written only after all four reads succeed, so a failure leaves the caller's values untouched.
  values = ofx_mapping::Values{distance, direction, speed, tiling};
  return kOfxStatOK;
}

double FrameRateOf(const Suites& s, OfxImageEffectHandle effect, const Clips& clips) {
  OfxPropertySetHandle props = nullptr;
  if (s.effect->getPropertySet(effect, &props) != kOfxStatOK) props = nullptr;
  for (OfxPropertySetHandle p : {props, clips.output_props, clips.source_props}) {
    // The 0.0 default fails the test below, so a missing rate passes the search on to the next
    // property set.
    const double rate = DoubleOr(s, p, kOfxImageEffectPropFrameRate, 0, 0.0);
    if (rate > 0.0 && std::isfinite(rate)) return rate;
  }
  return ofx_mapping::kFallbackFrameRate;
}

OfxStatus SourceRegion(const Suites& s, const Clips& clips, OfxTime time,
                       const OfxPointD& render_scale, OfxRectD& canonical, OfxRectI& layer) {
  const OfxStatus st = s.effect->clipGetRegionOfDefinition(clips.source, time, &canonical);
  if (st != kOfxStatOK) return st;
  const double par = DoubleOr(s, clips.source_props, kOfxImagePropPixelAspectRatio, 0, 1.0);
  // With a region 0 to 1920 by 0 to 1080, scale 0.5 and par 2, x is multiplied by 0.25 and y by
  // 0.5, giving 480 by 540 pixels.
  layer = ofx_mapping::PixelRect(canonical, render_scale, par);
  return kOfxStatOK;
}

OfxStatus OffsetAt(const Suites& s, OfxImageEffectHandle effect, const Clips& clips, OfxTime time,
                   const OfxPointD& render_scale, const OfxRectI& layer, OffsetInfo& info) {
  // Limits both sides to 1 to 2^30 - 1, so the narrowing to int32_t below loses nothing.
  if (!ofx_mapping::LayerFits(layer)) return kOfxStatFailed;
  ofx_mapping::Values values{};
  const OfxStatus st = ReadValues(s, effect, time, values);
  if (st != kOfxStatOK) return st;
  ofx_mapping::EngineRecords records;
  ofx_mapping::MakeEngineRecords(values, time, FrameRateOf(s, effect, clips), render_scale,
                                 records);
  std::memset(&info, 0, sizeof(info));
  const int64_t w = int64_t{layer.x2} - layer.x1;
  const int64_t h = int64_t{layer.y2} - layer.y1;
  // Only the layer's size goes in: x from -10 to 90 is simply 100 wide.
  BuildOffsetInfo(&records.in_data, records.params, nullptr, PF_LRect{0, 0, 0, 0},
                  static_cast<int32_t>(w), static_cast<int32_t>(h), info);
  return kOfxStatOK;
}

OfxPointD RenderScaleOf(const Suites& s, OfxPropertySetHandle in_args) {
  OfxPointD scale{DoubleOr(s, in_args, kOfxImageEffectPropRenderScale, 0, 1.0),
                  DoubleOr(s, in_args, kOfxImageEffectPropRenderScale, 1, 1.0)};
  // The negated test also catches NaN. Each axis falls back alone, so 0.5 by 0 becomes 0.5 by 1.
  if (!(scale.x > 0.0 && std::isfinite(scale.x))) scale.x = 1.0;
  if (!(scale.y > 0.0 && std::isfinite(scale.y))) scale.y = 1.0;
  return scale;
}

}  // namespace ofx_plugin
