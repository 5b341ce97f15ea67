// The OpenFX plug-in, for OpenFX hosts: an adapter from OpenFX's image effect actions onto
// the engine (engine/) and the shared parameter table (engine/param_table.h), built on our
// own declarations of the API (api/, through ofx_api.h). The binary holds one plug-in; its
// exports, setHost and main entry are at the end of this file, which hands each action to
// its section with the suites fetched for it:
//   describe.*        the plug-in's properties, and per context its clips and parameters
//   actions.*         instance creation, clip preferences, the regions and identity
//   render.*          the render action: the source through the engine into the output
//   ofx_mapping.*     the mapping of OpenFX's values: parameters and ranges, time in
//                     frames, render scale, rectangles and row order, channels and
//                     premultiplication
//   instance_reads.*  what the actions read from the host, through the mapping
//   suites.*          the host's suites for one action, and property readers
//   host_link.*       the host pointer that setHost gives, the one datum kept
#include <cstring>
#include <exception>
#include <new>

#include "actions.h"
#include "describe.h"
#include "effect_identity.h"
#include "host_link.h"
#include "ofx_api.h"
#include "render.h"
#include "suites.h"

#define TIDEWARP_OFX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace ofx_plugin;

using Handler = OfxStatus (*)(const Suites&, OfxImageEffectHandle, OfxPropertySetHandle in_args,
                              OfxPropertySetHandle out_args);

// ---- 1. Identity ----

// Reverse-domain, with the maker's name; the version is the effect's, from its identity.
constexpr char kPluginIdentifier[] = "com.qz.tidewarp";

OfxStatus OnDescribe(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle,
                     OfxPropertySetHandle) {
  return Describe(s, effect);
}

// ---- 2. Parameters from the table ----

OfxStatus OnDescribeInContext(const Suites& s, OfxImageEffectHandle effect,
                              OfxPropertySetHandle in_args, OfxPropertySetHandle) {
  return DescribeInContext(s, effect, in_args);
}

// ---- 3. Instance life ----

OfxStatus OnCreateInstance(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle,
                           OfxPropertySetHandle) {
  return CreateInstance(s, effect);
}

// Nothing is kept per instance, so nothing is freed.
OfxStatus OnDestroyInstance(const Suites&, OfxImageEffectHandle, OfxPropertySetHandle,
                            OfxPropertySetHandle) {
  return kOfxStatOK;
}

// ---- 4. Host values through the mapping ----

OfxStatus OnGetClipPreferences(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle,
                               OfxPropertySetHandle out_args) {
  return GetClipPreferences(s, effect, out_args);
}

OfxStatus OnGetRegionOfDefinition(const Suites& s, OfxImageEffectHandle effect,
                                  OfxPropertySetHandle in_args, OfxPropertySetHandle out_args) {
  return GetRegionOfDefinition(s, effect, in_args, out_args);
}

OfxStatus OnGetRegionsOfInterest(const Suites& s, OfxImageEffectHandle effect,
                                 OfxPropertySetHandle in_args, OfxPropertySetHandle out_args) {
  return GetRegionsOfInterest(s, effect, in_args, out_args);
}

OfxStatus OnIsIdentity(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle in_args,
                       OfxPropertySetHandle out_args) {
  return IsIdentity(s, effect, in_args, out_args);
}

// ---- 5. Render ----

OfxStatus OnRender(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle in_args,
                   OfxPropertySetHandle) {
  return Render(s, effect, in_args);
}

// ---- 6. Entry points ----

// The actions handled, each about a descriptor or an instance. Sequences need no
// preparation, and nothing else is kept that an action could change.
struct ActionHandler {
  const char* action;
  Handler handler;
};
constexpr ActionHandler kActions[] = {
    {kOfxActionDescribe, OnDescribe},
    {kOfxImageEffectActionDescribeInContext, OnDescribeInContext},
    {kOfxActionCreateInstance, OnCreateInstance},
    {kOfxActionDestroyInstance, OnDestroyInstance},
    {kOfxImageEffectActionRender, OnRender},
    {kOfxImageEffectActionIsIdentity, OnIsIdentity},
    {kOfxImageEffectActionGetRegionOfDefinition, OnGetRegionOfDefinition},
    {kOfxImageEffectActionGetRegionsOfInterest, OnGetRegionsOfInterest},
    {kOfxImageEffectActionGetClipPreferences, OnGetClipPreferences},
};

OfxStatus Dispatch(const char* action, const void* handle, OfxPropertySetHandle in_args,
                   OfxPropertySetHandle out_args) {
  if (action == nullptr) return kOfxStatReplyDefault;
  const OfxHost* host = Host();
  auto is = [action](const char* name) { return std::strcmp(action, name) == 0; };

  if (is(kOfxActionLoad)) return host != nullptr ? kOfxStatOK : kOfxStatFailed;
  if (is(kOfxActionUnload)) return kOfxStatOK;
  Handler handler = nullptr;
  for (const ActionHandler& a : kActions) {
    if (is(a.action)) {
      handler = a.handler;
      break;
    }
  }
  if (handler == nullptr) return kOfxStatReplyDefault;
  // The suites only for the actions that use them.
  Suites s;
  if (!FetchSuites(host, s)) {
    // Without the property, image effect and parameter suites the effect can do nothing;
    // describe is where the API lets a plug-in say so.
    return is(kOfxActionDescribe) ? kOfxStatErrMissingHostFeature : kOfxStatFailed;
  }
  auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
  // Every action handled is about a descriptor or an instance; without one it fails.
  if (effect == nullptr) return kOfxStatFailed;
  return handler(s, effect, in_args, out_args);
}

OfxStatus MainEntry(const char* action, const void* handle, OfxPropertySetHandle in_args,
                    OfxPropertySetHandle out_args) {
  // Nothing may leave through the C interface.
  try {
    return Dispatch(action, handle, in_args, out_args);
  } catch (const std::bad_alloc&) {
    return kOfxStatErrMemory;
  } catch (...) {
    return kOfxStatErrFatal;
  }
}

void SetHostEntry(OfxHost* host) {
  SetHost(host);
}

const OfxPlugin kPlugin = {
    kOfxImageEffectPluginApi,
    kOfxImageEffectPluginApiVersion,
    kPluginIdentifier,
    kEffectIdentity.version_major,
    kEffectIdentity.version_minor,
    SetHostEntry,
    MainEntry,
};

}  // namespace

TIDEWARP_OFX_EXPORT int OfxGetNumberOfPlugins(void) {
  return 1;
}

// Hosts only read the record; it is constant so that it stays in read-only memory.
TIDEWARP_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth) {
  return nth == 0 ? const_cast<OfxPlugin*>(&kPlugin) : nullptr;
}
