// What a farm's submission records beside its task logs (job.json in the log folder), so
// that the job can be checked and waited for later, from any folder: the job, where its
// tasks run, the render's command line, its frames and chunks, and the time the frames are
// compared with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tidewarp {

struct FarmRecord {
  std::string job;                  // the job id, digits
  std::string workdir;              // the folder the tasks run in; the render's paths start there
  std::string logs;                 // the log folder, as given (from workdir when relative)
  std::vector<std::string> render;  // the render's arguments, after "render"
  std::string output;               // the render's OUTPUT, as given
  int64_t first = 0;                // the range of frames
  int64_t last = 0;
  int64_t chunks = 1;
  // The render's first submission, in nanoseconds since the epoch: a frame older than that
  // is another render's.
  int64_t submitted_ns = 0;
};

// The record's file in a log folder.
std::string FarmRecordPath(const std::string& logs);

// The record as the file holds it. Throws UsageError when a string in it is not UTF-8.
std::string FarmRecordText(const FarmRecord& record);

// Writes `record` to `path` atomically. Throws FileError, and UsageError as above.
void WriteFarmRecord(const std::string& path, const FarmRecord& record);

// Reads the record at `path`, checking every field. Throws FileError when it is missing,
// larger than any the farm writes, or not one the farm wrote.
FarmRecord ReadFarmRecord(const std::string& path);

// `path` replaced by `text` atomically: written beside it under a name of this process,
// synced, given `mode` and renamed over it. Throws FileError.
void WriteFileAtomically(const std::string& path, const std::string& text, unsigned mode);

}  // namespace tidewarp
