#include "time_base.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <string>

#include "errors.h"
#include "value_parsing.h"

namespace tidewarp {

TimeBase TimeBaseOf(double fps) {
  if (!std::isfinite(fps) || !(fps >= kMinFps) || fps > kMaxFps) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", fps);
    throw UsageError(std::string("--fps: ") + text + " is not a frame rate from 0.001 to 1000000");
  }
  // Whole and NTSC rates from 1 frame a second up; below, thousandths, of which the
  // lowest rate is still one (1/1000).
  const double whole = std::round(fps);
  if (whole >= 1 && std::abs(fps - whole) < 1e-9) {
    return TimeBase{static_cast<uint32_t>(whole), 1};
  }
  const double ntsc = std::round(fps * 1.001);
  if (ntsc >= 1 && std::abs(fps * 1.001 - ntsc) < 0.0015) {
    return TimeBase{static_cast<uint32_t>(ntsc * 1000), 1001};
  }
  const uint32_t scale = static_cast<uint32_t>(std::round(fps * 1000));
  if (scale == 0) throw UsageError("--fps " + NumberText(fps) + " is too small");
  const uint32_t divisor = std::gcd(scale, 1000u);
  return TimeBase{scale / divisor, static_cast<int32_t>(1000 / divisor)};
}

TimeBase TimeBaseOfText(const std::string& text) {
  const std::string typed = !text.empty() && text[0] == '+' ? text.substr(1) : text;
  const std::string refusal = "--fps " + Quoted(text) +
                              " is not a frame rate such as 24, 29.97 or a fraction such as "
                              "30000/1001";
  const size_t slash = typed.find('/');
  if (slash == std::string::npos) {
    double fps = 0;
    const char* end = typed.data() + typed.size();
    const auto [ptr, ec] = std::from_chars(typed.data(), end, fps);
    if (typed.empty() || ptr != end ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
      throw UsageError(refusal);
    }
    // Beyond a double's range: strtod's 0 or infinity, outside the bounds as the text is.
    if (ec == std::errc::result_out_of_range) fps = std::strtod(typed.c_str(), nullptr);
    return TimeBaseOf(fps);
  }
  const auto num = WholeNumber<uint32_t>(typed.substr(0, slash));
  const auto den = WholeNumber<uint32_t>(typed.substr(slash + 1));
  if (!num || !den) throw UsageError(refusal);
  const double fps = *den == 0 ? 0.0 : static_cast<double>(*num) / *den;
  if (*num == 0 || *den == 0 || fps < kMinFps || fps > kMaxFps) {
    throw UsageError("--fps: " + text + " is not a frame rate from 0.001 to 1000000");
  }
  const uint32_t divisor = std::gcd(*num, *den);
  const uint32_t step = *den / divisor;
  if (step > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    throw UsageError("--fps " + text + ": a frame lasts more time units than a host counts");
  }
  return TimeBase{*num / divisor, static_cast<int32_t>(step)};
}

}  // namespace tidewarp
