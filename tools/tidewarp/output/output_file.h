// Writing an output file so that it is either complete or not there: written into a
// private folder beside the output, checked, synced and renamed over the output, and
// removed on every way out, signals included.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tidewarp {

// Throws FileError when `path`'s extension is not one of the formats the tool writes.
void CheckOutputExtension(const std::string& path);

// Runs `write` with a path to a fresh temporary file beside `path` (created exclusively, in the
// output's folder), then `check` (if given) on what it wrote, and once both return and the
// data is synced, renames it over `path`. `write` and `check` throw FileError on failure.
// Throws FileError naming `path` and the cause (strerror); the old file stays and no
// temporary is left.
//
// The temporary is `.tw-XXXXXXXXXX/t.EXT` in the output's folder, EXT the output's
// extension: names no longer than any output's name. The folder is made with mkdir and
// mode 0700, which fails if anything of that name exists, so nobody else can have put a
// link or a file in it, whatever the image writer does with the name it gets. Beside the
// temporary, `lock` is held locked (flock) for as long as the folder is the run's: it tells
// a later run's RemoveStaleTemporaries that the folder is a live run's.
//
// A replaced output's permission bits are kept, without set-uid, set-gid and sticky, when
// the invoker owns it; any other output gets the usual mode from the umask.
void WriteAtomically(const std::string& path,
                     const std::function<void(const std::string& temporary)>& write,
                     const std::function<void(const std::string& temporary)>& check = {});

// The names of the temporaries' folders begin with this; the lock in each is named so.
constexpr const char* kTemporaryPrefix = ".tw-";
constexpr const char* kTemporaryLock = "lock";

// Removes from `folder` the temporary folders that runs ended without removing (killed by
// SIGKILL, out of memory, the machine stopped): those of the invoker's whose lock no live
// process holds, and empty ones. Never a live run's, on this machine or another sharing the
// folder where the file system's locks reach it. Returns how many it removed, empty ones
// not counted.
int RemoveStaleTemporaries(const std::string& folder);

namespace signals {
class Temporary;
}

// WriteAtomically in two steps, for files written side by side and put in place in order:
// the constructor does all of it but the rename (write, check, sync), Commit renames the
// temporary over `path` and syncs the folder. Destroyed before Commit, it removes what it
// wrote; until then the temporary stays registered for removal on a signal. Both throw
// FileError as WriteAtomically does.
class StagedFile {
 public:
  StagedFile(const std::string& path,
             const std::function<void(const std::string& temporary)>& write,
             const std::function<void(const std::string& temporary)>& check = {});
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();
  void Commit();

 private:
  void Remove();
  // Makes and locks the lock file; 0, or the errno of what failed.
  int Lock();

  std::string path_, parent_, folder_, temporary_, lock_;
  int lock_fd_ = -1;
  std::unique_ptr<signals::Temporary> registered_;  // null once committed or removed
};

// Writes `size` bytes to `temporary` as a new file (O_CREAT | O_EXCL | O_NOFOLLOW), every
// write checked, the size on disk checked, and closes it, the close checked. An image encoded into
// memory first and written so gets every short write reported with its cause, where some image
// writers drop the error or end the process. Throws FileError naming `temporary` and the cause
// (strerror).
void WriteNewFile(const std::string& temporary, const void* data, size_t size);

}  // namespace tidewarp
