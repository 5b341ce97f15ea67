// `tidewarp info`'s command line, and its description of the module, which reads no image:
// the tool runs it without the libraries that read and write images (info.cpp).
#include "info.h"

#include <iostream>

#include "module.h"
#include "module_path.h"

namespace tidewarp {

CLI::App* AddInfoCommand(CLI::App& app, InfoArgs& args) {
  CLI::App* info = app.add_subcommand(
      "info",
      "print the module's registration, version, flags and parameters as it declares them, "
      "or with FILE, the image as the tool reads it");
  info->add_option("FILE", args.file, "an image: its layers, windows, channels and formats");
  info->add_flag("--json", args.json, "print JSON");
  AddPluginOption(*info, args.plugin);
  return info;
}

void RunModuleInfo(const InfoArgs& args) {
  Module module(FindPluginPath(args.plugin));
  if (args.json) {
    std::cout << ModuleJson(module).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
              << "\n";
  } else {
    PrintInfo(module, std::cout);
  }
}

}  // namespace tidewarp
