#include "offset_option.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "errors.h"

namespace tidewarp {
namespace {

// As the engine converts a 16.16 angle: to degrees, then to radians, in this order.
constexpr double kFixedToDegrees = 0.0000152587890625;  // 2^-16
constexpr double kDegreesToRadians = 0.017453292519943295;
constexpr double kRadiansToDegrees = 57.29577951308232;

double Miss(const OffsetParams& p, double x, double y) {
  return std::max(std::abs(p.x - x), std::abs(p.y - y));
}

}  // namespace

void ShiftOf(double distance, PF_Fixed direction, double& x, double& y) {
  const double theta = static_cast<double>(direction) * kFixedToDegrees * kDegreesToRadians;
  x = std::sin(theta) * distance;
  y = std::cos(theta) * (-distance);
}

OffsetParams ParamsForOffset(double x, double y) {
  OffsetParams best;
  if (x == 0 && y == 0) return best;
  // 0 degrees moves the image up (y negative), 90 right: the angle of (x, -y) from the
  // vertical, clockwise.
  const double degrees = std::atan2(x, -y) * kRadiansToDegrees;
  const auto nearest = static_cast<PF_Fixed>(std::lround(degrees * 65536.0));
  bool first = true;
  for (PF_Fixed step = -2; step <= 2; ++step) {
    OffsetParams p;
    p.direction = nearest + step;
    const double theta = static_cast<double>(p.direction) * kFixedToDegrees * kDegreesToRadians;
    // The distance along the direction closest to (x, y): its projection.
    p.distance = x * std::sin(theta) - y * std::cos(theta);
    ShiftOf(p.distance, p.direction, p.x, p.y);
    if (first || Miss(p, x, y) < Miss(best, x, y)) best = p;
    first = false;
  }
  return best;
}

void ParseOffset(const std::string& text, double& x, double& y) {
  const size_t comma = text.find(',');
  const auto number = [](const std::string& part, double& value) {
    const char* end = part.data() + part.size();
    const char* start = part.data() + (part.size() > 0 && part[0] == '+' ? 1 : 0);
    const auto [ptr, ec] = std::from_chars(start, end, value);
    return ec == std::errc() && ptr == end && start != end && std::isfinite(value);
  };
  if (comma == std::string::npos || !number(text.substr(0, comma), x) ||
      !number(text.substr(comma + 1), y)) {
    throw UsageError("--offset '" + text +
                     "' is not X,Y: two numbers of pixels, X to the right and Y down, such as "
                     "21,37 or -4,0");
  }
}

}  // namespace tidewarp
