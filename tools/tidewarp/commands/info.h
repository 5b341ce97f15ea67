// `tidewarp info [FILE]`: the module as it declares itself, or with FILE, an image file as
// the tool reads it or a numbered sequence by its first frame on disk, as text or as JSON.
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "input_parts.h"
#include "sequence_on_disk.h"

namespace tidewarp {

struct FileInfo {
  std::string typed;           // FILE as typed: a name, or a pattern such as shot.####.exr
  bool numbered = false;       // FILE holds a frame number
  std::vector<FrameRun> runs;  // numbered: the runs of frames on disk
  FileDescription file;        // the file itself, or the first frame on disk
};

// Throws FileError (no such file, no frame of the pattern on disk) and UsageError.
FileInfo DescribeForInfo(const std::string& typed);

// What a user looks for first (size, channels by layer, data formats, the frames on disk),
// then windows, alpha, how the tool renders it and compression, per part. Every name from
// the file or the path is printed with its control bytes escaped.
void PrintFileInfo(const FileInfo& info, std::ostream& out);
// Names are kept as they are; the caller's dump replaces invalid UTF-8.
nlohmann::json FileJson(const FileInfo& info);

// What `tidewarp info` was given.
struct InfoArgs {
  std::string file;  // empty: the module
  bool json = false;
  std::string plugin;
};

// The `info` subcommand of `app`, its options filling `args`.
CLI::App* AddInfoCommand(CLI::App& app, InfoArgs& args);
// Prints what `args` asks for to stdout. Throws the tool's errors.
void RunInfoCommand(const InfoArgs& args);
// Without FILE: the module as it declares itself, to stdout. Throws the tool's errors.
void RunModuleInfo(const InfoArgs& args);

}  // namespace tidewarp
