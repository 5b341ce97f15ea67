// The OpenFX entry points: the binary's one plug-in, its setHost, and the main entry,
// which hands each action to its handler with the suites fetched for it.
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

OfxStatus Dispatch(const char* action, const void* handle, OfxPropertySetHandle in_args,
                   OfxPropertySetHandle out_args) {
  if (action == nullptr) return kOfxStatReplyDefault;
  const OfxHost* host = Host();
  Suites s;
  const bool suites_ok = FetchSuites(host, s);
  auto is = [action](const char* name) { return std::strcmp(action, name) == 0; };

  if (is(kOfxActionLoad)) return host != nullptr ? kOfxStatOK : kOfxStatFailed;
  if (is(kOfxActionUnload)) return kOfxStatOK;
  static constexpr const char* kHandled[] = {
      kOfxActionDescribe,
      kOfxImageEffectActionDescribeInContext,
      kOfxActionCreateInstance,
      kOfxActionDestroyInstance,
      kOfxImageEffectActionRender,
      kOfxImageEffectActionIsIdentity,
      kOfxImageEffectActionGetRegionOfDefinition,
      kOfxImageEffectActionGetRegionsOfInterest,
      kOfxImageEffectActionGetClipPreferences,
  };
  bool handled = false;
  for (const char* name : kHandled) handled = handled || is(name);
  // Sequences need no preparation, and nothing else is kept that an action could change.
  if (!handled) return kOfxStatReplyDefault;
  if (!suites_ok) {
    // Without the property, image effect and parameter suites the effect can do nothing;
    // describe is where the API lets a plug-in say so.
    return is(kOfxActionDescribe) ? kOfxStatErrMissingHostFeature : kOfxStatFailed;
  }
  auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
  // Every action handled below is about a descriptor or an instance; without one it fails.
  if (effect == nullptr) return kOfxStatFailed;

  if (is(kOfxActionDescribe)) return Describe(s, effect);
  if (is(kOfxImageEffectActionDescribeInContext)) return DescribeInContext(s, effect, in_args);
  if (is(kOfxActionCreateInstance)) return CreateInstance(s, effect);
  if (is(kOfxActionDestroyInstance)) return kOfxStatOK;
  if (is(kOfxImageEffectActionRender)) return Render(s, effect, in_args);
  if (is(kOfxImageEffectActionIsIdentity)) return IsIdentity(s, effect, in_args, out_args);
  if (is(kOfxImageEffectActionGetRegionOfDefinition)) {
    return GetRegionOfDefinition(s, effect, in_args, out_args);
  }
  if (is(kOfxImageEffectActionGetRegionsOfInterest)) {
    return GetRegionsOfInterest(s, effect, in_args, out_args);
  }
  return GetClipPreferences(s, effect, out_args);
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

// Reverse-domain, with the maker's name; the version is the effect's, from its identity.
const OfxPlugin kPlugin = {
    kOfxImageEffectPluginApi,
    kOfxImageEffectPluginApiVersion,
    "com.qz.tidewarp",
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
