#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <utility>

#include "terminal_text.h"

namespace tidewarp {
namespace {

// "8 s", "3 min 20 s", "1 h 05 min".
std::string Duration(double seconds) {
  const long s = std::lround(seconds);
  char text[32];
  if (s < 60) {
    std::snprintf(text, sizeof text, "%ld s", s);
  } else if (s < 3600) {
    std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%ld h %02ld min", s / 3600, s / 60 % 60);
  }
  return text;
}

}  // namespace

Progress::Progress(std::FILE* stream, std::string label, int total)
    : stream_(stream),
      label_(Printable(label)),
      total_(total),
      terminal_(::isatty(::fileno(stream)) == 1),
      start_(std::chrono::steady_clock::now()) {}

void Progress::FrameDone(int frame, const std::string& output) {
  ++done_;
  Show(frame, output, "->");
}

void Progress::FrameKept(int frame, const std::string& output) {
  ++kept_;
  Show(frame, output, "kept");
}

void Progress::Show(int frame, const std::string& output, const char* verb) {
  if (total_ <= 1) return;
  const int finished = done_ + kept_;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 && done_ > 0 ? done_ / seconds : 0.0;
  const std::string left =
      rate > 0 ? Duration((total_ - finished) / rate) + " left" : std::string("time left unknown");
  if (terminal_) {
    constexpr int kWidth = 30;
    const int filled = finished * kWidth / total_;
    std::fprintf(stream_, "\r%s [%s%s] %d/%d frame %d, %.1f frames/s, %s   ", label_.c_str(),
                 std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(),
                 finished, total_, frame, rate, left.c_str());
  } else {
    std::fprintf(stream_, "frame %d (%d/%d) %s %s, %.1f frames/s, %s\n", frame, finished, total_,
                 verb, Printable(output).c_str(), rate, left.c_str());
  }
  std::fflush(stream_);
}

void Progress::Finish() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (terminal_ && total_ > 1) std::fputc('\n', stream_);
  std::fprintf(stream_, "%s: %d frame%s in %.2f s (%.1f frames/s)", label_.c_str(), done_,
               done_ == 1 ? "" : "s", seconds, seconds > 0 ? done_ / seconds : 0.0);
  if (kept_ > 0) std::fprintf(stream_, ", %d kept as they were", kept_);
  std::fputc('\n', stream_);
  std::fflush(stream_);
}

}  // namespace tidewarp
