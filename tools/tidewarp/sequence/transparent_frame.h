// The warning for a frame that the render left fully transparent from an input that is
// not: most often the time origin at frame 0 with footage numbered from 1001, where Speed
// has carried the image far off the layer before the first frame rendered.
#pragma once

#include <string>

#include "headless_host.h"
#include "render_options.h"

namespace tidewarp {

// Whether any pixel of `image` has alpha above 0.
bool HasCoverage(const headless::Image& image);

// The warning for frame `number`, rendered with `values`, that came out fully
// transparent: where the frame lies in the motion, and what brings the image back.
std::string TransparentFrameWarning(const RenderOptions& options,
                                    const headless::ParamValues& values, int number);

}  // namespace tidewarp
