#include "progress.h"

#include <unistd.h>

#include <utility>

namespace tidewarp {

Progress::Progress(std::FILE* stream, std::string label, int total)
    : stream_(stream),
      label_(std::move(label)),
      total_(total),
      terminal_(::isatty(::fileno(stream)) == 1),
      start_(std::chrono::steady_clock::now()) {}

void Progress::FrameDone(int frame, const std::string& output) {
  ++done_;
  if (total_ <= 1) return;
  if (terminal_) {
    constexpr int kWidth = 30;
    const int filled = done_ * kWidth / total_;
    std::fprintf(stream_, "\r%s [%s%s] %d/%d", label_.c_str(), std::string(filled, '#').c_str(),
                 std::string(kWidth - filled, '.').c_str(), done_, total_);
  } else {
    std::fprintf(stream_, "frame %d (%d/%d) -> %s\n", frame, done_, total_, output.c_str());
  }
  std::fflush(stream_);
}

void Progress::Finish() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (terminal_ && total_ > 1) std::fputc('\n', stream_);
  std::fprintf(stream_, "%s: %d frame%s in %.2f s (%.1f frames/s)\n", label_.c_str(), done_,
               done_ == 1 ? "" : "s", seconds, seconds > 0 ? done_ / seconds : 0.0);
  std::fflush(stream_);
}

}  // namespace tidewarp
