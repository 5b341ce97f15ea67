#include "module_path.h"

#include <unistd.h>

#include <cstdlib>

namespace tidewarp {
namespace {

std::string Directory(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

std::string ToolFolder() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  return n > 0 ? Directory(std::string(exe, static_cast<size_t>(n))) : ".";
}

}  // namespace

std::string FindPluginPath(const std::string& typed) {
  if (!typed.empty()) return typed;
  if (const char* env = std::getenv("TIDEWARP_PLUGIN"); env != nullptr && *env != '\0') return env;
  const std::string dir = ToolFolder();
  const std::string candidates[] = {
      dir + "/" TIDEWARP_MODULE_NAME,
      dir + "/" TIDEWARP_INSTALLED_MODULE_FOLDER "/" TIDEWARP_MODULE_NAME,
      dir + "/" TIDEWARP_BUILD_MODULE_FOLDER "/" TIDEWARP_MODULE_NAME,
  };
  for (const std::string& candidate : candidates) {
    if (Exists(candidate)) return candidate;
  }
  return candidates[1];  // where an installed tool expects it, for the message
}

std::string FindToolLibrary(const std::string& name) {
  const std::string dir = ToolFolder();
  const std::string beside = dir + "/" + name;
  if (Exists(beside)) return beside;
  return dir + "/" TIDEWARP_INSTALLED_MODULE_FOLDER "/" + name;
}

void AddPluginOption(CLI::App& command, std::string& plugin) {
  command
      .add_option("--plugin", plugin,
                  "the effect module to load (default: $TIDEWARP_PLUGIN, else " TIDEWARP_MODULE_NAME
                  " beside the tool, else in " TIDEWARP_INSTALLED_MODULE_FOLDER
                  " from the tool's folder, as installed)")
      ->type_name("PATH");
}

}  // namespace tidewarp
