// `tidewarp demo`'s command line, which the tool parses before it loads the libraries that
// read and write images (demo.cpp).
#include "demo.h"

#include "module_path.h"

namespace tidewarp {

CLI::App* AddDemoCommand(CLI::App& app, DemoOptions& options) {
  CLI::App* demo = app.add_subcommand(
      "demo", "render a generated test card moving through every edge mode, with a contact sheet");
  demo->add_option("-o,--output", options.directory, "the folder to write into")
      ->type_name("DIR")
      ->capture_default_str();
  demo->add_option("--frames", options.frames, "frames per edge mode")
      ->type_name("N")
      ->check(CLI::Range(1, 100))
      ->capture_default_str();
  demo->add_option("--threads", options.threads,
                   "worker threads; 0: all; at most 4 per hardware thread")
      ->type_name("N");
  AddPluginOption(*demo, options.plugin);
  return demo;
}

}  // namespace tidewarp
