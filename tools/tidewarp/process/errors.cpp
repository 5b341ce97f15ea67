#include "errors.h"

#include <cstdio>
#include <new>

#include "terminal_text.h"

namespace tidewarp {

int ExitCodeOf(const std::exception& error) {
  if (dynamic_cast<const UsageError*>(&error) != nullptr) return kExitUsage;
  if (dynamic_cast<const FileError*>(&error) != nullptr) return kExitFile;
  if (dynamic_cast<const ModuleError*>(&error) != nullptr) return kExitModule;
  if (dynamic_cast<const FarmError*>(&error) != nullptr) return kExitFarm;
  // Memory that ran out is the input's: it needs more than the process could have.
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return kExitFile;
  return kExitInternal;
}

std::string InputFailure(const std::string& path, const std::string& cause) {
  return "cannot read input " + path + ": " + cause;
}

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "tidewarp: error: %s\n", Printable(message).c_str());
  return code;
}

}  // namespace tidewarp
