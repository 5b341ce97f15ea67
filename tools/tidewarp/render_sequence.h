// Rendering frames as the host renders a layer with the effect: read each frame's input,
// send the render commands, write each frame's output.
#pragma once

#include <string>
#include <vector>

#include "module.h"
#include "options.h"

namespace tidewarp {

struct Frame {
  int number;  // its time is (number - the time origin) * time_step in units of time_scale
  std::string input;
  std::string output;
  bool blank = false;  // a missing input frame rendered as a transparent layer (--missing black)
  bool keep = false;   // the output exists and --no-clobber keeps it
};

// The frames of a render, with the frame numbers put into numbered file names, missing
// input frames dealt with as --missing says and existing outputs as --no-clobber says.
// Throws UsageError or FileError before anything is rendered: every missing input frame at
// once, an output that is one of the inputs, an output folder that does not exist.
std::vector<Frame> PlanFrames(const RenderOptions& options);

// Renders every frame of `options` with the started `module`, showing progress and the
// rate at the end. Throws the tool's errors; frames written before a failure stay.
void RenderSequence(Module& module, const RenderOptions& options);

}  // namespace tidewarp
