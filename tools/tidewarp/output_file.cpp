#include "output_file.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "errors.h"

namespace tidewarp {

namespace fs = std::filesystem;

void WriteAtomically(const std::string& path,
                     const std::function<void(const std::string& temporary)>& write) {
  const fs::path target(path);
  const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp-" +
                                                     std::to_string(::getpid()));
  std::error_code ignored;
  try {
    write(temporary.string());
  } catch (...) {
    fs::remove(temporary, ignored);
    throw;
  }
  std::error_code renamed;
  fs::rename(temporary, target, renamed);
  if (renamed) {
    fs::remove(temporary, ignored);
    throw FileError("cannot write " + path + ": " + renamed.message());
  }
}

}  // namespace tidewarp
