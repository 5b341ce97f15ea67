// Which effect module file the tool loads: --plugin, else $TIDEWARP_PLUGIN, else the module
// found relative to the tool itself; and the --plugin option every subcommand that loads
// the module shares.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace tidewarp {

// The module to load: `typed` (--plugin) when given, else $TIDEWARP_PLUGIN, else the first
// that exists of the module beside the executable, in the installed layout
// (PREFIX/bin/tidewarp, PREFIX/lib/tidewarp/) and in the build tree.
std::string FindPluginPath(const std::string& typed);

void AddPluginOption(CLI::App& command, std::string& plugin);

}  // namespace tidewarp
