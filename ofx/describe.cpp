/*
 * Tells the host what the effect is and which clips and parameters it has. Describe writes the
 * properties that hold for the whole effect, and DescribeInContext then defines the two clips and
 * four parameters for a context Describe declared. Both write through Writes, which lets a run of
 * property calls go on after a failure and still report it. Names, ranges and defaults come from
 * the parameter table, and ParamName hands out the same names so that a parameter can be found
 * again. No state is kept here between calls; the results live in the host's descriptor.
 */
#include "describe.h"

#include <cstring>

#include "effect_identity.h"
#include "param_index.h"
#include "param_table.h"

namespace ofx_plugin {
namespace {

// Collects the first failing status of a run of property writes.
struct Writes {
  const Suites& s;
  OfxPropertySetHandle props;
  OfxStatus status = kOfxStatOK;

  // Later writes still go out after a failure, but their statuses no longer count: results of 0, 9
  // and 11 leave status at 9.
  void Keep(OfxStatus st) {
    if (status == kOfxStatOK && st != kOfxStatOK) status = st;
  }
  void String(const char* name, int index, const char* value) {
    Keep(s.property->propSetString(props, name, index, value));
  }
  void Int(const char* name, int index, int value) {
    Keep(s.property->propSetInt(props, name, index, value));
  }
  void Double(const char* name, double value) {
    Keep(s.property->propSetDouble(props, name, 0, value));
  }
};

// Sets the input-only properties when source is true. A host that reports success but leaves props
// null counts as failed, since the writes need a set.
OfxStatus DefineClip(const Suites& s, OfxImageEffectHandle descriptor, const char* name,
                     bool source) {
  OfxPropertySetHandle props = nullptr;
  const OfxStatus st = s.effect->clipDefine(descriptor, name, &props);
  if (st != kOfxStatOK) return st;
  if (props == nullptr) return kOfxStatFailed;
  Writes w{s, props};
  // RGBA alone: a host maps any other components to it for the plug-in.
  w.String(kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
  w.Int(kOfxImageEffectPropSupportsTiles, 0, 1);
  if (source) {
    // The source must be connected, and it is read only at the time being rendered.
    w.Int(kOfxImageClipPropOptional, 0, 0);
    w.Int(kOfxImageEffectPropTemporalClipAccess, 0, 0);
    // Asks for fields with their lines doubled to full frame height, so a field has the geometry
    // of a whole frame.
    w.String(kOfxImageClipPropFieldExtraction, 0, kOfxImageFieldDoubled);
  }
  return w.status;
}

// The hint is passed separately because the table entry supplies only the name, the numbers and
// the precision.
OfxStatus DefineSlider(const Suites& s, OfxParamSetHandle set, const params::FloatSlider& p,
                       const char* hint) {
  OfxPropertySetHandle props = nullptr;
  const OfxStatus st = s.param->paramDefine(set, kOfxParamTypeDouble, p.name, &props);
  if (st != kOfxStatOK) return st;
  if (props == nullptr) return kOfxStatFailed;
  Writes w{s, props};
  // The table's name serves as both identifier and label, so changing it for display also changes
  // what paramGetHandle must ask for.
  w.String(kOfxPropLabel, 0, p.name);
  w.String(kOfxParamPropHint, 0, hint);
  w.String(kOfxParamPropDoubleType, 0, kOfxParamDoubleTypePlain);
  w.Double(kOfxParamPropDefault, p.dephault);
  // The valid range first: setting it also resets the display range, set after it.
  w.Double(kOfxParamPropMin, p.valid_min);
  w.Double(kOfxParamPropMax, p.valid_max);
  w.Double(kOfxParamPropDisplayMin, p.slider_min);
  w.Double(kOfxParamPropDisplayMax, p.slider_max);
  w.Int(kOfxParamPropDigits, 0, p.precision);
  return w.status;
}

// Sets no range, unlike DefineSlider, so the limits are left to the host's defaults.
OfxStatus DefineAngle(const Suites& s, OfxParamSetHandle set, const params::Angle& p) {
  OfxPropertySetHandle props = nullptr;
  const OfxStatus st = s.param->paramDefine(set, kOfxParamTypeDouble, p.name, &props);
  if (st != kOfxStatOK) return st;
  if (props == nullptr) return kOfxStatFailed;
  Writes w{s, props};
  w.String(kOfxPropLabel, 0, p.name);
  w.String(kOfxParamPropHint, 0, "Degrees clockwise from the top: 0 moves the image up, 90 right");
  w.String(kOfxParamPropDoubleType, 0, kOfxParamDoubleTypeAngle);
  w.Double(kOfxParamPropDefault, p.dephault_degrees);
  return w.status;
}

OfxStatus DefinePopup(const Suites& s, OfxParamSetHandle set, const params::Popup& p) {
  OfxPropertySetHandle props = nullptr;
  const OfxStatus st = s.param->paramDefine(set, kOfxParamTypeChoice, p.name, &props);
  if (st != kOfxStatOK) return st;
  if (props == nullptr) return kOfxStatFailed;
  Writes w{s, props};
  w.String(kOfxPropLabel, 0, p.name);
  w.String(kOfxParamPropHint, 0, "Edge mode: what the image shows beyond its edges");
  // The choices, split at '|': each is at most a few letters.
  const char* choice = p.choices;
  // Stops at num_choices or at the end of the text, whichever comes first. With "A|B" and a count
  // of 2, the first pass writes A and moves past the bar; the second finds no bar, writes B and
  // leaves choice null.
  for (int index = 0; index < p.num_choices && choice != nullptr; ++index) {
    char name[32] = {};
    const char* end = std::strchr(choice, '|');
    const size_t n = end != nullptr ? static_cast<size_t>(end - choice) : std::strlen(choice);
    // Copies at most 31 bytes, so the last zero of the cleared buffer always ends the string; a
    // longer choice would be cut.
    std::memcpy(name, choice, n < sizeof(name) - 1 ? n : sizeof(name) - 1);
    w.String(kOfxParamPropChoiceOption, index, name);
    choice = end != nullptr ? end + 1 : nullptr;
  }
  // The table counts choices from 1: a default of 1 becomes 0, the first option.
  w.Int(kOfxParamPropDefault, 0, p.dephault - 1);  // 0-based
  return w.status;
}

}  // namespace

// Returns the very strings the Define functions pass to paramDefine, so lookups by index and
// definitions cannot drift apart. An unknown index gives null, which a caller must check before
// using it as a name.
const char* ParamName(int param_index) {
  switch (param_index) {
    case PARAM_DISTANCE:
      return params::kDistance.name;
    case PARAM_DIRECTION:
      return params::kDirection.name;
    case PARAM_SPEED:
      return params::kSpeed.name;
    case PARAM_TILING:
      return params::kTiling.name;
    default:
      return nullptr;
  }
}

// Fills one property set through two Writes: failures in must decide the result, while those in
// may are dropped. A new property therefore has to go into the group that matches how much the
// effect depends on it.
OfxStatus Describe(const Suites& s, OfxImageEffectHandle descriptor) {
  OfxPropertySetHandle props = nullptr;
  if (s.effect->getPropertySet(descriptor, &props) != kOfxStatOK || props == nullptr) {
    return kOfxStatFailed;
  }
  const EffectIdentity& id = kEffectIdentity;
  // What the host cannot do without; the rest refines how it treats the effect, and a
  // host that does not know one of those properties still gets a working effect.
  Writes must{s, props};
  must.String(kOfxPropLabel, 0, id.display_name);
  must.String(kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
  must.String(kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
  must.String(kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthByte);
  must.String(kOfxImageEffectPropSupportedPixelDepths, 1, kOfxBitDepthShort);
  must.String(kOfxImageEffectPropSupportedPixelDepths, 2, kOfxBitDepthFloat);
  // Commits the render code to running several times at once, even for a single instance.
  must.String(kOfxImageEffectPluginRenderThreadSafety, 0, kOfxImageEffectRenderFullySafe);
  must.Int(kOfxImageEffectPropSupportsTiles, 0, 1);
  must.Int(kOfxImageEffectPropSupportsMultiResolution, 0, 1);
  must.Int(kOfxImageEffectPropTemporalClipAccess, 0, 0);
  // Declares that all clips share one depth, so input and output need no conversion between them.
  must.Int(kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
  Writes may{s, props};
  may.String(kOfxImageEffectPluginPropGrouping, 0, id.category);
  may.String(kOfxPropPluginDescription, 0, id.description);
  may.Int(kOfxPropVersion, 0, static_cast<int>(id.version_major));
  may.Int(kOfxPropVersion, 1, static_cast<int>(id.version_minor));
  may.Int(kOfxPropVersion, 2, static_cast<int>(id.version_bug));
  may.Int(kOfxImageEffectPluginPropSingleInstance, 0, 0);
  // The plug-in spreads a render's rows over the host's threads itself.
  may.Int(kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
  may.Int(kOfxImageEffectPropSupportsMultipleClipPARs, 0, 0);
  // A field is rendered as the frame its doubled lines make, so twice only when asked.
  may.Int(kOfxImageEffectPluginPropFieldRenderTwiceAlways, 0, 0);
  return ActionStatus(must.status);
}

// Stops at the first clip or parameter that cannot be defined; what was defined before it stays in
// the descriptor, and the failing status tells the host.
OfxStatus DescribeInContext(const Suites& s, OfxImageEffectHandle descriptor,
                            OfxPropertySetHandle in_args) {
  char* context = nullptr;
  if (in_args == nullptr ||
      s.property->propGetString(in_args, kOfxImageEffectPropContext, 0, &context) != kOfxStatOK ||
      context == nullptr) {
    return kOfxStatFailed;
  }
  if (std::strcmp(context, kOfxImageEffectContextFilter) != 0 &&
      std::strcmp(context, kOfxImageEffectContextGeneral) != 0) {
    return kOfxStatFailed;  // only the contexts Describe declared are described
  }
  OfxStatus st = DefineClip(s, descriptor, kOfxImageEffectSimpleSourceClipName, true);
  if (st != kOfxStatOK) return ActionStatus(st);
  st = DefineClip(s, descriptor, kOfxImageEffectOutputClipName, false);
  if (st != kOfxStatOK) return ActionStatus(st);

  OfxParamSetHandle set = nullptr;
  if (s.effect->getParamSet(descriptor, &set) != kOfxStatOK || set == nullptr) {
    return kOfxStatFailed;
  }
  // Each step runs only if the one before succeeded, so st holds the first failure. The order of
  // definition is also the order in which a host would normally list the parameters.
  st = DefineSlider(s, set, params::kDistance, "Pixels at full resolution");
  if (st == kOfxStatOK) st = DefineAngle(s, set, params::kDirection);
  if (st == kOfxStatOK) {
    st = DefineSlider(s, set, params::kSpeed,
                      "Pixels per second, added to Distance as time goes on");
  }
  if (st == kOfxStatOK) st = DefinePopup(s, set, params::kTiling);
  if (st != kOfxStatOK) return ActionStatus(st);

  // A change of Speed changes whether the output varies from frame to frame.
  OfxPropertySetHandle props = nullptr;
  // This property belongs to the effect's own set, not to the Speed parameter, so that set is
  // fetched here.
  if (s.effect->getPropertySet(descriptor, &props) != kOfxStatOK || props == nullptr) {
    return kOfxStatFailed;
  }
  // Makes the host ask for the clip preferences again when Speed changes. Unlike the optional
  // writes in Describe, a failure here becomes the action's result.
  return ActionStatus(s.property->propSetString(props, kOfxImageEffectPropClipPreferencesSlaveParam,
                                                0, params::kSpeed.name));
}

}  // namespace ofx_plugin
