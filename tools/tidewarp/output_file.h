// Writing an output file so that it is either complete or not there: written into a
// private folder beside the output, checked, synced and renamed over the output, and
// removed on every way out, signals included.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tidewarp {

// Throws FileError when `path`'s extension is not one of the formats the tool writes.
void CheckOutputExtension(const std::string& path);

// Runs `write` with a path to a fresh temporary file beside `path` (created exclusively, in the
// output's folder) and, once `write` returns and the data is synced, renames it over `path`.
// `write` throws FileError on failure. Throws FileError naming `path` and the cause (strerror);
// the old file stays and no temporary is left.
//
// The temporary is `.NAME.tmp-XXXXXXXXXXXX/NAME` in the output's folder: the folder is made
// with mkdir and mode 0700, which fails if anything of that name exists, so nobody else can
// have put a link or a file in it, whatever the image writer does with the name it gets.
void WriteAtomically(const std::string& path,
                     const std::function<void(const std::string& temporary)>& write);

// Writes `size` bytes to `temporary` as a new file (O_CREAT | O_EXCL | O_NOFOLLOW), every
// write checked, and closes it. An image encoded into memory first and written so gets
// every short write reported with its cause, where some image writers drop the error or
// end the process. Throws FileError naming `temporary` and the cause (strerror).
void WriteNewFile(const std::string& temporary, const void* data, size_t size);

}  // namespace tidewarp
