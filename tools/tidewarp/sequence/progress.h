// Progress of a run of frames: a bar on a terminal, one line per frame elsewhere (logs,
// CI), each with the frame number, the rate so far and the time left, and the elapsed time
// and frame rate at the end.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace tidewarp {

class Progress {
 public:
  // `label` names the run, such as the output pattern; `total` frames are expected.
  Progress(std::FILE* stream, std::string label, int total);
  void FrameDone(int frame, const std::string& output);
  // A frame whose existing output was kept (--no-clobber).
  void FrameKept(int frame, const std::string& output);
  // The closing line: frames, seconds, frames per second.
  void Finish();

 private:
  void Show(int frame, const std::string& output, const char* verb);

  std::FILE* stream_;
  std::string label_;
  int total_;
  int done_ = 0;  // rendered
  int kept_ = 0;  // kept as they were
  bool terminal_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tidewarp
