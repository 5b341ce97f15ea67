// The render action: the source image through the engine into the render window of the
// output image, at the output's depth, with the rows spread over the host's threads.
#pragma once

#include "ofx_api.h"
#include "suites.h"

namespace ofx_plugin {

OfxStatus Render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle in_args);

}  // namespace ofx_plugin
