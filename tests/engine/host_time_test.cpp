// A host's frame time back to the fraction of a second it stands for.
#include "host_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace {

using host_time::FromHostTime;

// Frame n at a rate of num / den frames per second is n x den / num seconds. The engine
// divides current_time by time_scale; for an exact fraction that is the same double as
// the division of any other pair with the same value, such as the tool's n x den and num.
TEST(HostTimeTest, FrameTimesComeBackAsTheirExactFraction) {
  struct Rate {
    int64_t num, den;
  } rates[] = {{24, 1},       {25, 1},        {30, 1},   {30000, 1001}, {24000, 1001},
               {60000, 1001}, {50, 1},        {1000, 1}, {90000, 3750}, {12, 1},
               {48000, 1001}, {120000, 1001}, {120, 1},  {15, 1}};
  for (const Rate& r : rates) {
    for (int64_t n : {0, 1, 2, 3, 7, 11, 12, 59, 100, 1001, 4321, 30000, 100000, 500000}) {
      // Within the 32-bit count of the host plug-in's time.
      if (n * r.den > std::numeric_limits<int32_t>::max()) continue;
      SCOPED_TRACE(std::to_string(n) + " at " + std::to_string(r.num) + "/" +
                   std::to_string(r.den));
      const double frame_duration = static_cast<double>(r.den) / static_cast<double>(r.num);
      const double ffmpeg_ms = static_cast<double>(n) * frame_duration * 1000;
      const double mlt_s = static_cast<double>(n) / (static_cast<double>(r.num) / r.den);
      // GStreamer: the buffer's timestamp, whole nanoseconds rounded down from the exact
      // time (gst_util_uint64_scale), divided by a second's nanoseconds.
      const uint64_t ns = static_cast<uint64_t>(n * r.den) * 1000000000u / r.num;
      const double gstreamer_s = static_cast<double>(ns) / 1e9;
      const int64_t g = std::gcd(n * r.den, r.num);
      for (const auto& [time, unit] :
           {std::pair{ffmpeg_ms, 1000.0}, std::pair{mlt_s, 1.0}, std::pair{gstreamer_s, 1.0}}) {
        const host_time::FrameTime t = FromHostTime(time, unit);
        EXPECT_EQ(t.current_time, n * r.den / g) << "time " << time << " in units of 1/" << unit;
        EXPECT_EQ(t.time_scale, static_cast<uint32_t>(r.num / g));
        EXPECT_EQ(static_cast<double>(t.current_time) / t.time_scale,
                  static_cast<double>(n * r.den) / static_cast<double>(r.num));
      }
    }
  }
}

TEST(HostTimeTest, OtherTimesAreRoundedToAPowerOfTwoOfASecond) {
  struct Case {
    double time, unit;
    int32_t current_time;
    uint32_t time_scale;
  } cases[] = {
      {0.0, 1.0, 0, 1},
      {-0.0, 1000.0, 0, 1},
      {-2.5, 1.0, -5, 2},
      {-1001.0 / 30, 1000.0, -1001, 30000},
      // 0.1234567891 s has no fraction with a small denominator near it.
      {0.1234567891, 1.0, static_cast<int32_t>(std::round(0.1234567891 * 1048576)), 1048576},
      {std::nan(""), 1.0, 0, 1},
      // Beyond the 32-bit count: the largest count at a scale of 1.
      {1e300, 1.0, std::numeric_limits<int32_t>::max(), 1},
      {-std::numeric_limits<double>::infinity(), 1.0, -std::numeric_limits<int32_t>::max(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    const host_time::FrameTime t = FromHostTime(c.time, c.unit);
    EXPECT_EQ(t.current_time, c.current_time);
    EXPECT_EQ(t.time_scale, c.time_scale);
  }
  // An hour in, an inexact time still lands within a millionth of a second.
  const double seconds = 3600.0 + 1.0 / 3.0 + 1e-7;
  const host_time::FrameTime t = FromHostTime(seconds, 1.0);
  EXPECT_NEAR(static_cast<double>(t.current_time) / t.time_scale, seconds, 1e-6);
}

}  // namespace
