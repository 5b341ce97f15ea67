// Which effect module file the tool loads: --plugin, else $TIDEWARP_PLUGIN, else the module
// found relative to the tool itself; the tool's own libraries, found the same way; and the
// --plugin option every subcommand that loads the module shares.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace tidewarp {

// The module to load: `typed` (--plugin) when given, else $TIDEWARP_PLUGIN, else the first
// that exists of the module beside the executable, in the installed layout
// (PREFIX/bin/tidewarp, PREFIX/lib/tidewarp/) and in the build tree.
std::string FindPluginPath(const std::string& typed);

// A library of the tool's own, `name`: beside the executable (the build tree), else in the
// installed layout's folder of the module (PREFIX/lib/tidewarp/), which is also the path
// returned when neither exists, for the message.
std::string FindToolLibrary(const std::string& name);

void AddPluginOption(CLI::App& command, std::string& plugin);

}  // namespace tidewarp
