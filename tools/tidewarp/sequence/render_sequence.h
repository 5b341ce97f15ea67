// Rendering frames as the host renders a layer with the effect: read each frame's input,
// send the render commands, write each frame's output; several frames in flight at once,
// their files appearing in frame order.
#pragma once

#include <string>

#include "frame_plan.h"
#include "module.h"
#include "render_options.h"

namespace tidewarp {

// Renders every frame of `options` with the started `module` (and, for frames in flight
// beside it, further hosts over the same module file), showing progress in frame order
// and the rate at the end. Throws the first failed frame's error: the frames before it are
// written, none after it is, and no partial file is left.
void RenderSequence(Module& module, const RenderOptions& options);

}  // namespace tidewarp
