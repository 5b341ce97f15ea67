// The frames of a numbered input sequence as they lie on disk, for a render that names no
// frames: the one run of consecutive frame numbers in the input's folder. Only files (and
// links to files) are frames: a folder or a pipe named like one is not.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "frame_pattern.h"

namespace tidewarp {

// A folder with more entries than this is not searched to its end: the run found could be
// cut short, so the tool asks for --frames instead.
constexpr size_t kMaxFolderEntries = size_t{1} << 20;

struct FrameRun {
  int first = 0;
  int last = 0;
};

// What a thing that is not a regular file is, by its mode: "it is a folder, not a file".
std::string NotAFileText(mode_t mode);

// "1001-1100", or "7" for a run of one frame.
std::string RunText(const FrameRun& run);

// Every run of consecutive frames of `pattern` (INPUT as typed, `input`) found in its
// folder, in order; none when there are none. Throws FileError when the folder cannot be
// read, UsageError when the frame number is in a folder's name or the folder holds more
// than `max_entries` entries.
std::vector<FrameRun> FrameRunsOnDisk(const FramePattern& pattern, const std::string& input,
                                      size_t max_entries = kMaxFolderEntries);

// The consecutive frames of `pattern` (INPUT as typed, `input`) found in its folder.
// Throws FileError when there are none or the folder cannot be read, UsageError when
// they are not one run (naming the runs) or when the folder holds more than
// `max_entries` entries.
FrameRun FindFramesOnDisk(const FramePattern& pattern, const std::string& input,
                          size_t max_entries = kMaxFolderEntries);

}  // namespace tidewarp
