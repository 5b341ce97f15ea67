#include "actions.h"

#include <cstring>

#include "describe.h"
#include "instance_reads.h"
#include "offset_info.h"
#include "param_index.h"

namespace ofx_plugin {
namespace {

// A property name made of a prefix and a clip's name, as the clip preferences and regions
// of interest actions name theirs.
struct ClipPropName {
  char text[64];
  ClipPropName(const char* prefix, const char* clip) {
    text[0] = '\0';
    std::strncat(text, prefix, sizeof(text) - 1);
    std::strncat(text, clip, sizeof(text) - 1 - std::strlen(text));
  }
};

}  // namespace

OfxStatus CreateInstance(const Suites& s, OfxImageEffectHandle effect) {
  // Nothing is kept per instance: every action reads the parameters and clips it needs.
  // Here only that they are all there.
  Clips clips;
  if (GetClips(s, effect, clips) != kOfxStatOK) return kOfxStatFailed;
  ofx_mapping::Values values{};
  return ActionStatus(ReadValues(s, effect, 0.0, values));
}

OfxStatus GetClipPreferences(const Suites& s, OfxImageEffectHandle effect,
                             OfxPropertySetHandle out_args) {
  // The output changes with time on its own exactly when Speed is not 0 (NaN counts as
  // moving). Without a value, it is taken to move, and the action fails.
  OfxParamSetHandle set = nullptr;
  OfxParamHandle speed = nullptr;
  double value = 1.0;
  OfxStatus st = s.effect->getParamSet(effect, &set);
  if (st == kOfxStatOK) st = s.param->paramGetHandle(set, ParamName(PARAM_SPEED), &speed, nullptr);
  if (st == kOfxStatOK) st = s.param->paramGetValue(speed, &value);
  if (st != kOfxStatOK) value = 1.0;
  const OfxStatus set_st =
      s.property->propSetInt(out_args, kOfxImageEffectFrameVarying, 0, value == 0.0 ? 0 : 1);
  if (st == kOfxStatOK) st = set_st;
  return ActionStatus(st);
}

namespace {

// The source clip's region of definition at the action's time, into `rod`: kOfxStatOK, or
// the status the action answers without it.
OfxStatus SourceRegionAtActionTime(const Suites& s, OfxImageEffectHandle effect,
                                   OfxPropertySetHandle in_args, OfxRectD& rod) {
  Clips clips;
  if (GetClips(s, effect, clips) != kOfxStatOK) return kOfxStatFailed;
  const OfxTime time = DoubleOr(s, in_args, kOfxPropTime, 0, 0.0);
  if (s.effect->clipGetRegionOfDefinition(clips.source, time, &rod) != kOfxStatOK) {
    return kOfxStatReplyDefault;
  }
  return kOfxStatOK;
}

}  // namespace

OfxStatus GetRegionOfDefinition(const Suites& s, OfxImageEffectHandle effect,
                                OfxPropertySetHandle in_args, OfxPropertySetHandle out_args) {
  // The source's: the effect moves pixels within the layer and makes none outside it.
  OfxRectD rod{};
  const OfxStatus st = SourceRegionAtActionTime(s, effect, in_args, rod);
  if (st != kOfxStatOK) return st;
  return ActionStatus(
      s.property->propSetDoubleN(out_args, kOfxImageEffectPropRegionOfDefinition, 4, &rod.x1));
}

OfxStatus GetRegionsOfInterest(const Suites& s, OfxImageEffectHandle effect,
                               OfxPropertySetHandle in_args, OfxPropertySetHandle out_args) {
  // The source's whole region, whatever the window: the edge modes may read any of it.
  OfxRectD rod{};
  const OfxStatus st = SourceRegionAtActionTime(s, effect, in_args, rod);
  if (st != kOfxStatOK) return st;
  const ClipPropName name(ofx_names::kClipRoiPrefix, kOfxImageEffectSimpleSourceClipName);
  return ActionStatus(s.property->propSetDoubleN(out_args, name.text, 4, &rod.x1));
}

OfxStatus IsIdentity(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle in_args,
                     OfxPropertySetHandle out_args) {
  // The source itself exactly when the engine would copy every pixel where it lies: no
  // whole shift and no fraction, at this time and render scale.
  Clips clips;
  if (GetClips(s, effect, clips) != kOfxStatOK) return kOfxStatFailed;
  const OfxTime time = DoubleOr(s, in_args, kOfxPropTime, 0, 0.0);
  const OfxPointD scale = RenderScaleOf(s, in_args);
  OfxRectD canonical{};
  OfxRectI layer{};
  if (SourceRegion(s, clips, time, scale, canonical, layer) != kOfxStatOK) {
    return kOfxStatReplyDefault;
  }
  OffsetInfo info;
  if (OffsetAt(s, effect, clips, time, scale, layer, info) != kOfxStatOK) {
    return kOfxStatReplyDefault;
  }
  if (!(info.whole_shift && info.shift_x == 0 && info.shift_y == 0)) return kOfxStatReplyDefault;
  OfxStatus st =
      s.property->propSetString(out_args, kOfxPropName, 0, kOfxImageEffectSimpleSourceClipName);
  if (st == kOfxStatOK) st = s.property->propSetDouble(out_args, kOfxPropTime, 0, time);
  return ActionStatus(st);
}

}  // namespace ofx_plugin
