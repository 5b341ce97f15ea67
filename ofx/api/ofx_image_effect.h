// Our declaration of the OpenFX image effect API: the image effect suite (version 1), its
// actions, and the names of the properties, contexts, clips, depths, components,
// premultiplication states and fields the plug-in uses. Several values differ from their
// names (the premultiplication states, the fields, the multiple-depths property); each is
// the reference's.
#pragma once

#include <cstddef>

#include "ofx_core.h"
#include "ofx_memory.h"
#include "ofx_message.h"
#include "ofx_multi_thread.h"
#include "ofx_param.h"
#include "ofx_property.h"

// Gives the plug-in the types and strings through which it talks to an image effect host. The host
// supplies the suite as a table of function pointers, and the plug-in passes it handles whose
// structs stay incomplete here, so it can hold them but not look inside. Most data travels in
// property sets: a suite call yields the set of an effect, clip or image, and the property suite
// then reads or writes it under the names below. The includes bring in the other suites, so this
// one header is enough to compile against.
inline constexpr char kOfxImageEffectPluginApi[] = "OfxImageEffectPluginAPI";
inline constexpr int kOfxImageEffectPluginApiVersion = 1;
// Passed to fetchSuite by name, together with version 1, to obtain a table laid out as
// OfxImageEffectSuiteV1.
inline constexpr char kOfxImageEffectSuite[] = "OfxImageEffectSuite";
// Lies well clear of the core status codes, which run from 0 to 14, so both can be compared in one
// place.
inline constexpr OfxStatus kOfxStatErrImageFormat = 1000;

extern "C" {

// Each handle points to its own incomplete struct, so the compiler rejects a clip where an effect
// is expected.
struct OfxImageEffectStruct;
using OfxImageEffectHandle = OfxImageEffectStruct*;
struct OfxImageClipStruct;
using OfxImageClipHandle = OfxImageClipStruct*;
struct OfxImageMemoryStruct;
using OfxImageMemoryHandle = OfxImageMemoryStruct*;

// The order of the members is the binary interface: a call goes through a slot's position, so a
// member moved, added or dropped in the middle would send later calls to the wrong host function.
struct OfxImageEffectSuiteV1 {
  OfxStatus (*getPropertySet)(OfxImageEffectHandle effect, OfxPropertySetHandle* props);
  OfxStatus (*getParamSet)(OfxImageEffectHandle effect, OfxParamSetHandle* params);
  // Valid on a descriptor while a context is being described; the name given here is the one
  // clipGetHandle looks up on an instance.
  OfxStatus (*clipDefine)(OfxImageEffectHandle effect, const char* name,
                          OfxPropertySetHandle* props);
  OfxStatus (*clipGetHandle)(OfxImageEffectHandle effect, const char* name,
                             OfxImageClipHandle* clip, OfxPropertySetHandle* props);
  OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle* props);
  // `region` (canonical coordinates) may be null for the region of interest declared.
  OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, OfxRectD* region,
                            OfxPropertySetHandle* image);
  // Pairs with each successful clipGetImage. The pixel pointer read from the image must not be
  // used after this call.
  OfxStatus (*clipReleaseImage)(OfxPropertySetHandle image);
  OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD* bounds);
  // Returns a flag and not an OfxStatus: nonzero asks the plug-in to stop rendering, and 0 means
  // carry on.
  int (*abort)(OfxImageEffectHandle effect);
  // The handle is not an address; the bytes can be reached only through the pointer that
  // imageMemoryLock gives, and only while that lock is held.
  OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle effect, size_t bytes,
                                OfxImageMemoryHandle* memory);
  OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memory);
  OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memory, void** data);
  OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memory);
};

}  // extern "C"

// The image effect's own actions.
inline constexpr char kOfxImageEffectActionGetRegionOfDefinition[] =
    "OfxImageEffectActionGetRegionOfDefinition";
// Works backwards from the output: given the region wanted there, the effect answers which area of
// each input it has to read.
inline constexpr char kOfxImageEffectActionGetRegionsOfInterest[] =
    "OfxImageEffectActionGetRegionsOfInterest";
inline constexpr char kOfxImageEffectActionGetTimeDomain[] = "OfxImageEffectActionGetTimeDomain";
inline constexpr char kOfxImageEffectActionGetFramesNeeded[] =
    "OfxImageEffectActionGetFramesNeeded";
inline constexpr char kOfxImageEffectActionGetClipPreferences[] =
    "OfxImageEffectActionGetClipPreferences";
// The status carries the decision: kOfxStatOK makes the host use the clip named in the out
// arguments, while kOfxStatReplyDefault makes it render.
inline constexpr char kOfxImageEffectActionIsIdentity[] = "OfxImageEffectActionIsIdentity";
inline constexpr char kOfxImageEffectActionRender[] = "OfxImageEffectActionRender";
inline constexpr char kOfxImageEffectActionBeginSequenceRender[] =
    "OfxImageEffectActionBeginSequenceRender";
inline constexpr char kOfxImageEffectActionEndSequenceRender[] =
    "OfxImageEffectActionEndSequenceRender";
// Comes after the plain describe action, once for each context the host uses, because clips and
// parameters may differ between contexts.
inline constexpr char kOfxImageEffectActionDescribeInContext[] =
    "OfxImageEffectActionDescribeInContext";

// Contexts, object types and the clips the filter context names.
inline constexpr char kOfxImageEffectContextFilter[] = "OfxImageEffectContextFilter";
inline constexpr char kOfxImageEffectContextGeneral[] = "OfxImageEffectContextGeneral";
inline constexpr char kOfxTypeImageEffectHost[] = "OfxTypeImageEffectHost";
inline constexpr char kOfxTypeImageEffect[] = "OfxTypeImageEffect";
inline constexpr char kOfxTypeImageEffectInstance[] = "OfxTypeImageEffectInstance";
inline constexpr char kOfxTypeClip[] = "OfxTypeClip";
inline constexpr char kOfxTypeImage[] = "OfxTypeImage";
// The filter context requires exactly these clip names, so they are part of the contract with the
// host and not labels to be changed.
inline constexpr char kOfxImageEffectSimpleSourceClipName[] = "Source";
inline constexpr char kOfxImageEffectOutputClipName[] = "Output";

// Components.
inline constexpr char kOfxImageComponentNone[] = "OfxImageComponentNone";
inline constexpr char kOfxImageComponentRGBA[] = "OfxImageComponentRGBA";
inline constexpr char kOfxImageComponentRGB[] = "OfxImageComponentRGB";
inline constexpr char kOfxImageComponentAlpha[] = "OfxImageComponentAlpha";

// Premultiplication states.
inline constexpr char kOfxImageOpaque[] = "OfxImageOpaque";
// Compare with the constant and not with a literal typed from its name: the string has "Alpha" in
// it and a small m.
inline constexpr char kOfxImagePreMultiplied[] = "OfxImageAlphaPremultiplied";
inline constexpr char kOfxImageUnPreMultiplied[] = "OfxImageAlphaUnPremultiplied";

// Fields.
inline constexpr char kOfxImageFieldNone[] = "OfxFieldNone";
// The lower field is rows 0, 2, 4 and so on, counted from the bottom of the image; the upper field
// is rows 1, 3, 5.
inline constexpr char kOfxImageFieldLower[] = "OfxFieldLower";
inline constexpr char kOfxImageFieldUpper[] = "OfxFieldUpper";
inline constexpr char kOfxImageFieldBoth[] = "OfxFieldBoth";
// Single delivers a field at half height, doubled repeats each of its lines to fill the frame:
// from 1080 rows, one gives 540 and the other 1080.
inline constexpr char kOfxImageFieldSingle[] = "OfxFieldSingle";
inline constexpr char kOfxImageFieldDoubled[] = "OfxFieldDoubled";

// Render thread safety.
inline constexpr char kOfxImageEffectRenderUnsafe[] = "OfxImageEffectRenderUnsafe";
inline constexpr char kOfxImageEffectRenderInstanceSafe[] = "OfxImageEffectRenderInstanceSafe";
// The widest promise of the three: the host may run several renders of one instance at the same
// time, so a render must not change shared data without a lock.
inline constexpr char kOfxImageEffectRenderFullySafe[] = "OfxImageEffectRenderFullySafe";

// Properties of the host, the plug-in, instances, clips and images, and of the actions'
// arguments.
inline constexpr char kOfxImageEffectPropSupportedContexts[] =
    "OfxImageEffectPropSupportedContexts";
inline constexpr char kOfxImageEffectPropPluginHandle[] = "OfxImageEffectPropPluginHandle";
inline constexpr char kOfxImageEffectHostPropIsBackground[] = "OfxImageEffectHostPropIsBackground";
inline constexpr char kOfxImageEffectPluginPropSingleInstance[] =
    "OfxImageEffectPluginPropSingleInstance";
inline constexpr char kOfxImageEffectPluginRenderThreadSafety[] =
    "OfxImageEffectPluginRenderThreadSafety";
inline constexpr char kOfxImageEffectPluginPropHostFrameThreading[] =
    "OfxImageEffectPluginPropHostFrameThreading";
// Here the string lacks the "Supports" that the constant's name has, unlike the pixel aspect
// property that follows.
inline constexpr char kOfxImageEffectPropSupportsMultipleClipDepths[] =
    "OfxImageEffectPropMultipleClipDepths";
inline constexpr char kOfxImageEffectPropSupportsMultipleClipPARs[] =
    "OfxImageEffectPropSupportsMultipleClipPARs";
inline constexpr char kOfxImageEffectPropClipPreferencesSlaveParam[] =
    "OfxImageEffectPropClipPreferencesSlaveParam";
inline constexpr char kOfxImageEffectPluginPropGrouping[] = "OfxImageEffectPluginPropGrouping";
inline constexpr char kOfxImageEffectPropSupportsMultiResolution[] =
    "OfxImageEffectPropSupportsMultiResolution";
inline constexpr char kOfxImageEffectPropSupportsTiles[] = "OfxImageEffectPropSupportsTiles";
inline constexpr char kOfxImageEffectPropTemporalClipAccess[] =
    "OfxImageEffectPropTemporalClipAccess";
inline constexpr char kOfxImageEffectPropContext[] = "OfxImageEffectPropContext";
inline constexpr char kOfxImageEffectPropPixelDepth[] = "OfxImageEffectPropPixelDepth";
inline constexpr char kOfxImageEffectPropComponents[] = "OfxImageEffectPropComponents";
// Describes the clip before the host converted it; kOfxImageEffectPropPixelDepth gives the depth
// the plug-in actually receives.
inline constexpr char kOfxImageClipPropUnmappedPixelDepth[] = "OfxImageClipPropUnmappedPixelDepth";
inline constexpr char kOfxImageClipPropUnmappedComponents[] = "OfxImageClipPropUnmappedComponents";
inline constexpr char kOfxImageEffectPropPreMultiplication[] =
    "OfxImageEffectPropPreMultiplication";
inline constexpr char kOfxImageEffectPropSupportedPixelDepths[] =
    "OfxImageEffectPropSupportedPixelDepths";
inline constexpr char kOfxImageEffectPropSupportedComponents[] =
    "OfxImageEffectPropSupportedComponents";
inline constexpr char kOfxImageClipPropOptional[] = "OfxImageClipPropOptional";
inline constexpr char kOfxImageClipPropIsMask[] = "OfxImageClipPropIsMask";
// Pixel width over height. At 2.0 and full scale, 100 pixels across span 200 canonical units.
inline constexpr char kOfxImagePropPixelAspectRatio[] = "OfxImagePropPixelAspectRatio";
inline constexpr char kOfxImageEffectPropFrameRate[] = "OfxImageEffectPropFrameRate";
inline constexpr char kOfxImageEffectPropFrameStep[] = "OfxImageEffectPropFrameStep";
inline constexpr char kOfxImageEffectPropFrameRange[] = "OfxImageEffectPropFrameRange";
inline constexpr char kOfxImageClipPropConnected[] = "OfxImageClipPropConnected";
inline constexpr char kOfxImageClipPropContinuousSamples[] = "OfxImageClipPropContinuousSamples";
inline constexpr char kOfxImageEffectFrameVarying[] = "OfxImageEffectFrameVarying";
// Two doubles, x then y. At 0.5 a distance of 100 full-resolution pixels is 50 pixels in the image
// being rendered.
inline constexpr char kOfxImageEffectPropRenderScale[] = "OfxImageEffectPropRenderScale";
inline constexpr char kOfxImageClipPropFieldOrder[] = "OfxImageClipPropFieldOrder";
// Points to the pixel at x1, y1 of the image's bounds, not to the canonical origin.
inline constexpr char kOfxImagePropData[] = "OfxImagePropData";
inline constexpr char kOfxImagePropBounds[] = "OfxImagePropBounds";
// Four ints in pixels, whereas kOfxImageEffectPropRegionOfDefinition holds four doubles in
// canonical coordinates.
inline constexpr char kOfxImagePropRegionOfDefinition[] = "OfxImagePropRegionOfDefinition";
// The step in bytes from one row to the next, which may be negative or include padding, so it
// cannot be worked out from the width.
inline constexpr char kOfxImagePropRowBytes[] = "OfxImagePropRowBytes";
inline constexpr char kOfxImagePropField[] = "OfxImagePropField";
inline constexpr char kOfxImagePropUniqueIdentifier[] = "OfxImagePropUniqueIdentifier";
inline constexpr char kOfxImageEffectPluginPropFieldRenderTwiceAlways[] =
    "OfxImageEffectPluginPropFieldRenderTwiceAlways";
inline constexpr char kOfxImageClipPropFieldExtraction[] = "OfxImageClipPropFieldExtraction";
inline constexpr char kOfxImageEffectPropFieldToRender[] = "OfxImageEffectPropFieldToRender";
inline constexpr char kOfxImageEffectPropRegionOfDefinition[] =
    "OfxImageEffectPropRegionOfDefinition";
inline constexpr char kOfxImageEffectPropRegionOfInterest[] = "OfxImageEffectPropRegionOfInterest";
// Four ints in pixels with the upper sides excluded: 0, 0, 64, 32 covers columns 0 to 63 and rows
// 0 to 31.
inline constexpr char kOfxImageEffectPropRenderWindow[] = "OfxImageEffectPropRenderWindow";
