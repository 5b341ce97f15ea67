// `tidewarp render`'s run, apart from its command line (render_command.cpp), which the
// tool parses and checks before it loads the libraries that read and write images.
#include "render_command.h"

#include <cstdio>
#include <string>

#include "module.h"
#include "render_sequence.h"
#include "terminal_text.h"

namespace tidewarp {

void RunRenderCommand(const RenderArgs& args) {
  const RenderOptions options = args.Resolve();
  for (const std::string& note : options.notes) {
    std::fprintf(stderr, "%s\n", Printable(note).c_str());
  }
  Module module(options.plugin);
  RenderSequence(module, options);
}

}  // namespace tidewarp
