// The image library's entry points (image_library.h). The library holds its own copy of
// the tool's code, linked in, so it runs the command line again from the start: its
// signal handlers, which know the temporaries its renders write, replace the tool's. The
// allocator's policy is the process's, set by the tool before it loaded the library.
#include "image_library.h"

#include "command_table.h"
#include "demo.h"
#include "info.h"
#include "render_command.h"
#include "signals.h"

extern "C" {

__attribute__((visibility("default"))) extern const char tidewarp_images_version[];
const char tidewarp_images_version[] = TIDEWARP_VERSION;

__attribute__((visibility("default"))) int tidewarp_images_main(int argc, char** argv) {
  tidewarp::signals::Install();
  const tidewarp::ImageCommands commands{tidewarp::RunRenderCommand, tidewarp::RunInfoCommand,
                                         tidewarp::RunDemo};
  const int code = tidewarp::RunCommandLine(argc, argv, &commands);
  tidewarp::signals::HoldWhileHandled();
  return code;
}

}  // extern "C"
