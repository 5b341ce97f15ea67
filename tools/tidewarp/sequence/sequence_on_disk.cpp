#include "sequence_on_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "errors.h"

namespace tidewarp {
namespace {

// The runs listed in a refusal; the rest are counted.
constexpr size_t kRunsListed = 8;

// Whether `entry` of the folder open as `dir` is a file, or a link to one.
bool IsFile(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat s {};
  return ::fstatat(::dirfd(dir), entry.d_name, &s, 0) == 0 && S_ISREG(s.st_mode);
}

}  // namespace

std::string NotAFileText(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder, not a file";
  if (S_ISFIFO(mode)) return "it is a pipe (FIFO), not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  return "it is not a regular file";
}

std::string RunText(const FrameRun& run) {
  return run.first == run.last ? std::to_string(run.first)
                               : std::to_string(run.first) + "-" + std::to_string(run.last);
}

std::vector<FrameRun> FrameRunsOnDisk(const FramePattern& pattern, const std::string& input,
                                      size_t max_entries) {
  if (pattern.suffix().find('/') != std::string::npos) {
    throw UsageError("INPUT '" + input +
                     "' holds its frame number in a folder's name; give the frames with "
                     "--frames");
  }
  const size_t slash = pattern.prefix().rfind('/');
  const std::string folder_part =
      slash == std::string::npos ? std::string() : pattern.prefix().substr(0, slash + 1);
  const std::string folder = folder_part.empty() ? std::string(".") : folder_part;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) {
    throw FileError("cannot read input " + input + ": cannot list the folder " + folder + ": " +
                    std::strerror(errno));
  }
  std::vector<int> numbers;
  size_t entries = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (++entries > max_entries) {
      throw UsageError("INPUT '" + input + "': the folder " + folder + " holds more than " +
                       std::to_string(max_entries) +
                       " entries, more than the tool searches for the frames that exist; give "
                       "them with --frames");
    }
    // A folder, pipe or device named like a frame is no frame of the sequence.
    if (const auto number = pattern.Match(folder_part + entry->d_name)) {
      if (IsFile(dir.get(), *entry)) numbers.push_back(*number);
    }
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<FrameRun> runs;
  for (const int n : numbers) {
    if (!runs.empty() && runs.back().last == n - 1) {
      runs.back().last = n;
    } else {
      runs.push_back(FrameRun{n, n});
    }
  }
  return runs;
}

FrameRun FindFramesOnDisk(const FramePattern& pattern, const std::string& input,
                          size_t max_entries) {
  const std::vector<FrameRun> runs = FrameRunsOnDisk(pattern, input, max_entries);
  if (runs.empty()) {
    const size_t slash = pattern.prefix().rfind('/');
    throw FileError(
        "cannot read input " + input + ": no file in " +
        (slash == std::string::npos ? std::string(".") : pattern.prefix().substr(0, slash + 1)) +
        " has a name of this pattern");
  }
  if (runs.size() == 1) return runs.front();
  std::string list;
  for (size_t i = 0; i < runs.size() && i < kRunsListed; ++i) {
    list += (i > 0 ? ", " : "") + RunText(runs[i]);
  }
  if (runs.size() > kRunsListed) {
    list += " and " + std::to_string(runs.size() - kRunsListed) + " runs more";
  }
  throw UsageError("INPUT '" + input + "': frames " + list +
                   " found, not one run; give the frames to render with --frames, such as "
                   "--frames " +
                   RunText(runs.front()));
}

}  // namespace tidewarp
