// The instance actions other than render: creation, clip preferences, the regions, and
// identity.
#pragma once

#include "ofx_api.h"
#include "suites.h"

namespace ofx_plugin {

// Each function takes the fetched suites and the effect's handle and answers with an OpenFX
// status. Further answers go into out_args. CreateInstance takes neither property set, so its
// caller learns the outcome from the status alone, and GetClipPreferences gets no in_args because
// its action carries none.
OfxStatus CreateInstance(const Suites& s, OfxImageEffectHandle effect);
OfxStatus GetClipPreferences(const Suites& s, OfxImageEffectHandle effect,
                             OfxPropertySetHandle out_args);
OfxStatus GetRegionOfDefinition(const Suites& s, OfxImageEffectHandle effect,
                                OfxPropertySetHandle in_args, OfxPropertySetHandle out_args);
OfxStatus GetRegionsOfInterest(const Suites& s, OfxImageEffectHandle effect,
                               OfxPropertySetHandle in_args, OfxPropertySetHandle out_args);
OfxStatus IsIdentity(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle in_args,
                     OfxPropertySetHandle out_args);

}  // namespace ofx_plugin
