// The MLT mapping's arithmetic against values worked out by hand: the time of a position as
// an exact fraction, the image's size against the profile's, the tiling names, and the
// bounds the controls are held to.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mlt_mapping.h"
#include "tiling.h"

namespace {

using mlt_mapping::Downsample;
using mlt_mapping::FrameTime;

TEST(MltMapping, TimeIsThePositionOverTheFrameRateExactly) {
  struct Case {
    int64_t position;
    int num, den;
    int32_t count;
    uint32_t scale;
  } cases[] = {
      {0, 24, 1, 0, 1},
      {5, 24, 1, 5, 24},
      {48, 24, 1, 2, 1},
      {7, 30000, 1001, 7007, 30000},      // 7 x 1001 / 30000, nothing in common
      {30, 30000, 1001, 1001, 1000},      // 30030 / 30000
      {3, 50, 2, 3, 25},                  // a rate not in lowest terms
      {-4, 25, 1, -4, 25},                // before the filter's in point
      {2000000, 30000, 1001, 200200, 3},  // 2002000000 / 30000, still exact
      // A profile without a usable rate counts at MLT's default 25 fps.
      {10, 0, 1, 2, 5},
      {10, 24, 0, 2, 5},
      {10, -24, 1, 2, 5},
  };
  for (const Case& c : cases) {
    int32_t count = -1;
    uint32_t scale = 0;
    FrameTime(c.position, c.num, c.den, count, scale);
    EXPECT_EQ(count, c.count) << c.position << " at " << c.num << "/" << c.den;
    EXPECT_EQ(scale, c.scale) << c.position << " at " << c.num << "/" << c.den;
  }
}

TEST(MltMapping, TimesBeyondTheCountAreTheNearestTheFinderGives) {
  // 2^31 frames at 30000/1001 fps: 2^31 x 1001 / 30000 s does not fit a 32-bit count with
  // its scale; about 71652.3 s, kept to a power-of-two scale.
  int32_t count = 0;
  uint32_t scale = 0;
  FrameTime(int64_t{1} << 31, 30000, 1001, count, scale);
  ASSERT_GT(scale, 0u);
  const double want = std::ldexp(1.0, 31) * 1001.0 / 30000.0;
  EXPECT_NEAR(static_cast<double>(count) / scale, want, 1.0 / scale);
  // A position past any count saturates rather than wrapping.
  FrameTime(std::numeric_limits<int64_t>::max(), 24, 1, count, scale);
  EXPECT_GT(count, 0);
}

TEST(MltMapping, DownsampleIsTheImageOverTheProfileInLowestTerms) {
  struct Case {
    int32_t size;
    int full;
    int32_t num;
    uint32_t den;
  } cases[] = {
      {1920, 1920, 1, 1}, {960, 1920, 1, 2},  {640, 1920, 1, 3}, {1280, 1920, 2, 3},
      {33, 64, 33, 64},   {3840, 1920, 2, 1}, {0, 1920, 1, 1},  // no image, no profile: full size
      {960, 0, 1, 1},     {960, -5, 1, 1},
  };
  for (const Case& c : cases) {
    const PF_RationalScale s = Downsample(c.size, c.full);
    EXPECT_EQ(s.num, c.num) << c.size << "/" << c.full;
    EXPECT_EQ(s.den, c.den) << c.size << "/" << c.full;
  }
}

TEST(MltMapping, TilingNamesInAnyCaseAndEverythingElseIsOff) {
  struct Case {
    const char* name;
    int32_t mode;
  } cases[] = {{"off", Off},       {"repeat", Repeat}, {"mirror", Mirror}, {"slide", Slide},
               {"MIRROR", Mirror}, {"Slide", Slide},   {"", Off},          {"mirror ", Off},
               {"2", Off},         {"0=repeat", Off},  {nullptr, Off}};
  for (const Case& c : cases) {
    EXPECT_EQ(mlt_mapping::TilingFromName(c.name), c.mode) << (c.name ? c.name : "(null)");
  }
}

TEST(MltMapping, RecordsHoldTheControlsWithinTheirBounds) {
  struct Case {
    double distance, direction, speed;
    double want_distance;
    int32_t want_direction;  // 16.16
    double want_speed;
  } cases[] = {
      {40, 90, 120, 40, 90 * 65536, 120},
      {-12.5, -45.5, -60, -12.5, -45 * 65536 - 32768, -60},
      {1e9, 0, -1e9, 30000, 0, -30000},
      {0, 32768, 0, 0, 32768 % 360 * 65536, 0},  // beyond the fixed-point range: in one turn
      {0, 1e300, 0, 0, static_cast<int32_t>(std::round(std::fmod(1e300, 360.0) * 65536)), 0},
      {0, std::numeric_limits<double>::infinity(), 0, 0, 0, 0},
      {0, std::nan(""), 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    mlt_mapping::EngineRecords r;
    mlt_mapping::MakeEngineRecords(mlt_mapping::Values{c.distance, c.direction, c.speed, Mirror},
                                   mlt_mapping::Frame{3, 24, 1, 64, 48, 32, 24}, nullptr, r);
    EXPECT_EQ(r.params[PARAM_DISTANCE]->u.fs_d.value, c.want_distance);
    EXPECT_EQ(r.params[PARAM_DIRECTION]->u.ad.value, c.want_direction) << c.direction;
    EXPECT_EQ(r.params[PARAM_SPEED]->u.fs_d.value, c.want_speed);
    EXPECT_EQ(r.params[PARAM_TILING]->u.pd.value, Mirror);
    EXPECT_EQ(r.in_data.current_time, 1);
    EXPECT_EQ(r.in_data.time_scale, 8u);
    EXPECT_EQ(r.in_data.downsample_x.num, 1);
    EXPECT_EQ(r.in_data.downsample_x.den, 2u);
    EXPECT_EQ(r.src.rowbytes, 32 * 4);
  }
  // A Distance that is not a number stays so: the engine does not move that axis.
  mlt_mapping::EngineRecords r;
  mlt_mapping::MakeEngineRecords(mlt_mapping::Values{std::nan(""), 90, 0, Repeat},
                                 mlt_mapping::Frame{0, 24, 1, 64, 48, 64, 48}, nullptr, r);
  EXPECT_TRUE(std::isnan(r.params[PARAM_DISTANCE]->u.fs_d.value));
}

TEST(MltMapping, DefaultsAreTheTables) {
  const mlt_mapping::Values d = mlt_mapping::Defaults();
  EXPECT_EQ(d.distance, 0.0);
  EXPECT_EQ(d.direction, 90.0);
  EXPECT_EQ(d.speed, 0.0);
  EXPECT_EQ(d.tiling, Repeat);
  EXPECT_STREQ(mlt_mapping::kTilingNames[d.tiling - Off], "repeat");
}

}  // namespace
