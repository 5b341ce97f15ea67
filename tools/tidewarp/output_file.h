// Writing an output file so that it either appears whole or not at all.
#pragma once

#include <functional>
#include <string>

namespace tidewarp {

// Runs `write` with a path to a fresh temporary file beside `path` (in the output's folder)
// and, once `write` returns, renames it over `path`. `write` throws FileError on failure.
// Throws FileError naming `path` and the cause; the old file stays and no temporary is left.
void WriteAtomically(const std::string& path,
                     const std::function<void(const std::string& temporary)>& write);

}  // namespace tidewarp
