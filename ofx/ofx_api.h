// The OpenFX API as the plug-in sees it: our declarations in api/, or the official
// headers when the build points TIDEWARP_OFX_INCLUDE_DIR at them. The plug-in uses only
// the API's names, so either compiles it the same.
#pragma once

#if defined(TIDEWARP_OFX_OFFICIAL_HEADERS)
#include <ofxCore.h>
#include <ofxImageEffect.h>
#include <ofxMemory.h>
#include <ofxMessage.h>
#include <ofxMultiThread.h>
#include <ofxParam.h>
#include <ofxProperty.h>
#else
#include "api/ofx_core.h"
#include "api/ofx_image_effect.h"
#include "api/ofx_memory.h"
#include "api/ofx_message.h"
#include "api/ofx_multi_thread.h"
#include "api/ofx_param.h"
#include "api/ofx_property.h"
#endif

// Names the API spells out in its text but gives no constant for: the arguments of the
// clip preferences and regions of interest actions carry one property per clip, named by
// these prefixes and the clip's name.
namespace ofx_names {
inline constexpr char kClipComponentsPrefix[] = "OfxImageClipPropComponents_";
inline constexpr char kClipDepthPrefix[] = "OfxImageClipPropDepth_";
inline constexpr char kClipParPrefix[] = "OfxImageClipPropPAR_";
inline constexpr char kClipRoiPrefix[] = "OfxImageClipPropRoI_";
}  // namespace ofx_names
