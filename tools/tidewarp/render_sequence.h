// Rendering frames as the host renders a layer with the effect: read each frame's input,
// send the render commands, write each frame's output.
#pragma once

#include <string>

#include "frame_plan.h"
#include "module.h"
#include "options.h"

namespace tidewarp {

// Renders every frame of `options` with the started `module`, showing progress and the
// rate at the end. Throws the tool's errors; frames written before a failure stay.
void RenderSequence(Module& module, const RenderOptions& options);

}  // namespace tidewarp
