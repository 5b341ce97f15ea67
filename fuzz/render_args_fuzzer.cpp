// Fuzz target of the render command line: any arguments after `tidewarp render`, through
// CLI11's parsing, the tool's option resolution and the frame plan. Every command line
// must either be refused (CLI11's ParseError or the tool's UsageError) or resolve to
// options that hold the invariants the render relies on; anything else escaping, or a
// broken invariant, is a crash.
//
// Input: the arguments, separated by NUL bytes (at most 48 are used).
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "errors.h"
#include "frame_pattern.h"
#include "frame_plan.h"
#include "render_command.h"
#include "thread_limit.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "render args fuzzer: %s\n", what);
    std::abort();
  }
}

void CheckFrame(const tidewarp::RenderOptions& o, const tidewarp::FramePlan& plan, int index) {
  const tidewarp::Frame frame = plan.At(index);
  Check(frame.number == o.frame + index, "frame number");
  const int64_t origin = o.time_origin == tidewarp::TimeOrigin::kFirst   ? o.frame
                         : o.time_origin == tidewarp::TimeOrigin::kFrame ? o.time_origin_frame
                                                                         : 0;
  const int64_t time = (int64_t{frame.number} - origin) * o.time.time_step;
  Check(time <= std::numeric_limits<int32_t>::max() && time >= std::numeric_limits<int32_t>::min(),
        "current_time beyond int32");
  const std::string number = std::to_string(frame.number);
  if (tidewarp::FramePattern::Find(o.output, "OUTPUT")) {
    Check(frame.output.find(number) != std::string::npos, "output name lost its number");
  } else {
    Check(frame.output == o.output, "output name changed");
  }
  if (tidewarp::FramePattern::Find(o.input, "INPUT")) {
    Check(frame.input.find(number) != std::string::npos, "input name lost its number");
  } else {
    Check(frame.input == o.input, "input name changed");
  }
}

// The rate --fps names, as a decimal or a fraction N/D of decimal digits; the time base
// it resolves to is that rate within the thousandths it is rounded to (exactly, for a
// fraction). Text of any other form that the tool took is not read here: NaN, which no
// comparison holds for, so the check passes it by.
double TypedRate(const std::string& text) {
  if (text.empty() || text.find_first_not_of("0123456789./") != std::string::npos)
    return std::nan("");
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::strtod(text.c_str(), nullptr);
  if (text.find('/', slash + 1) != std::string::npos) return std::nan("");
  return std::strtod(text.substr(0, slash).c_str(), nullptr) /
         std::strtod(text.substr(slash + 1).c_str(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words = {"tidewarp-render"};
  std::string word;
  for (size_t i = 0; i < size && words.size() < 49; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  if (words.size() < 49) words.push_back(word);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());

  CLI::App app{"render"};
  tidewarp::RenderArgs args;
  tidewarp::AddRenderOptions(app, args);
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError&) {
    return 0;
  }
  tidewarp::RenderOptions o;
  try {
    o = args.Resolve();
  } catch (const tidewarp::UsageError&) {
    return 0;
  } catch (const tidewarp::FileError&) {
    // A numbered INPUT without --frames takes the frames found on disk; none or several
    // runs found is a refusal.
    return 0;
  }
  Check(o.time.time_scale >= 1 && o.time.time_step >= 1, "a time base of 0");
  const double rate = static_cast<double>(o.time.time_scale) / o.time.time_step;
  Check(!(std::abs(rate - TypedRate(args.fps)) > 0.0016), "the time base is not the frame rate");
  Check(o.frame >= 0 && o.frames >= 1, "frame range");
  Check(o.threads >= 0 && o.threads <= tidewarp::MaxThreads(), "threads beyond the bound");
  Check(o.max_memory >= 1, "no memory budget");
  for (const tidewarp::Fraction& f : {o.downsample_x, o.downsample_y}) {
    Check(f.num >= 1 && f.den >= 1 && static_cast<uint32_t>(f.num) <= f.den, "downsample");
  }
  if (o.region)
    Check(o.region->left < o.region->right && o.region->top < o.region->bottom, "empty region");

  tidewarp::FramePlan plan(o);
  Check(plan.count() == o.frames, "frame count");
  for (int index : {0, 1, plan.count() / 2, plan.count() - 1}) {
    if (index >= 0 && index < plan.count()) CheckFrame(o, plan, index);
  }
  if (plan.count() > 1) {
    Check(plan.At(0).output != plan.At(plan.count() - 1).output, "frames share an output file");
  }
  return 0;
}
