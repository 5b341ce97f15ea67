#include "host_time.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace host_time {
namespace {

constexpr double kTolerance = 1e-10;     // seconds; below 1 / (2 kMaxExactScale^2)
constexpr double kGridTolerance = 2e-9;  // seconds: a nanosecond cut off, and some to spare
constexpr double kMaxCount = std::numeric_limits<int32_t>::max();

// The fraction p / q (q at most kMaxExactScale, p within int32) within kTolerance of x >= 0,
// found among the convergents of x's continued fraction: any fraction closer to x than
// 1 / (2 q^2) is one of them.
bool ExactFraction(double x, int64_t& p, int64_t& q) {
  if (!(x <= kMaxCount)) return false;
  // The two convergents before the current one, seeded as the recurrence wants them.
  int64_t p2 = 0, q2 = 1;
  int64_t p1 = 1, q1 = 0;
  double r = x;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(r);
    if (!(a <= kMaxCount)) return false;
    const int64_t term = static_cast<int64_t>(a);
    // Both products stay below 2^62: term, p1 and q1 are at most 2^31.
    const int64_t p0 = term * p1 + p2;
    const int64_t q0 = term * q1 + q2;
    if (q0 > kMaxExactScale || p0 > static_cast<int64_t>(kMaxCount)) return false;
    if (std::abs(static_cast<double>(p0) / static_cast<double>(q0) - x) <= kTolerance) {
      p = p0;
      q = q0;
      return true;
    }
    p2 = p1;
    q2 = q1;
    p1 = p0;
    q1 = q0;
    const double rest = r - a;
    if (rest <= 0.0) return false;
    r = 1.0 / rest;
  }
  return false;
}

// The multiple p / q of 1 / kFrameGrid (in lowest terms, p within int32) within
// kGridTolerance of x >= 0.
bool GridFraction(double x, int64_t& p, int64_t& q) {
  const double count = std::round(x * kFrameGrid);
  if (!(count <= kMaxCount * static_cast<double>(kFrameGrid))) return false;
  if (!(std::abs(count / kFrameGrid - x) <= kGridTolerance)) return false;
  const int64_t whole = static_cast<int64_t>(count);
  const int64_t divisor = std::gcd(whole, static_cast<int64_t>(kFrameGrid));
  if (whole / divisor > static_cast<int64_t>(kMaxCount)) return false;
  p = whole / divisor;
  q = kFrameGrid / divisor;
  return true;
}

}  // namespace

FrameTime FromHostTime(double host_time, double units_per_second) {
  const double seconds = host_time / units_per_second;
  if (std::isnan(seconds)) return FrameTime{0, 1};
  const double magnitude = std::abs(seconds);
  const int64_t sign = seconds < 0.0 ? -1 : 1;

  int64_t p = 0, q = 1;
  if (GridFraction(magnitude, p, q) || ExactFraction(magnitude, p, q)) {
    return FrameTime{static_cast<int32_t>(sign * p), static_cast<uint32_t>(q)};
  }
  uint32_t scale = 1u << 20;
  while (scale > 1 && magnitude * scale > kMaxCount) scale >>= 1;
  const double count = std::min(std::round(magnitude * scale), kMaxCount);
  return FrameTime{static_cast<int32_t>(sign * static_cast<int64_t>(count)), scale};
}

}  // namespace host_time
