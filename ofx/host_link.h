// The host the plug-in was given. OpenFX hands its host pointer to setHost (or OfxSetHost)
// once, before any action, and passes it in no action after; the plug-in therefore keeps
// exactly this one pointer between calls, and nothing else. Every action reads it and
// fetches the suites it needs afresh.
#pragma once

#include "ofx_api.h"

namespace ofx_plugin {

void SetHost(const OfxHost* host);
const OfxHost* Host();

}  // namespace ofx_plugin
