// The tool's table of subcommands: each one's options and run live in its own file
// (render_command, info, demo, farm, frei0r_args); here they are parsed, dispatched, and
// their failures turned into exit codes. The tool runs this table without the runs of the
// commands that read or write images, which only its image library holds (main.cpp,
// image_library.h); the library runs the same table, with them, on the same command line.
#pragma once

#include "demo.h"
#include "info.h"
#include "render_command.h"

namespace tidewarp {

// The runs of the commands that read or write images.
struct ImageCommands {
  void (*render)(const RenderArgs& args);
  void (*info)(const InfoArgs& args);  // with FILE (the module alone is described here)
  void (*demo)(const DemoOptions& options);
};

// What RunCommandLine returns, without ImageCommands, for a command that reads or writes
// images, once its command line is parsed and checked.
constexpr int kNeedsImageCommands = -1;

// Parses and runs `argv`, and returns the exit code. With `images` null, a command that
// reads or writes images prints nothing and returns kNeedsImageCommands once its command
// line is parsed and, for a render, resolved, so that every mistake in it is reported
// before the image libraries are loaded; --help and every other command run as always.
int RunCommandLine(int argc, char** argv, const ImageCommands* images);

}  // namespace tidewarp
