// BuildOffsetInfo against worked examples and edge cases, on host
// records filled by hand.
#include "offset_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "param_index.h"
#include "tiling.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// The parameter array as the host hands it over: entry 0 (the input layer) left null,
// as BuildOffsetInfo must not read it.
struct Params {
  PF_ParamDef defs[PARAM_COUNT] = {};
  PF_ParamDef* list[PARAM_COUNT] = {};

  Params(double distance, int32_t direction_degrees, double speed, int32_t tiling) {
    defs[PARAM_DISTANCE].u.fs_d.value = distance;
    defs[PARAM_DIRECTION].u.ad.value = direction_degrees * 65536;  // 16.16 fixed point
    defs[PARAM_SPEED].u.fs_d.value = speed;
    defs[PARAM_TILING].u.pd.value = tiling;
    for (int i = PARAM_DISTANCE; i < PARAM_COUNT; ++i) list[i] = &defs[i];
  }
};

PF_InData MakeInData(int32_t current_time, uint32_t time_scale, PF_RationalScale ds_x,
                     PF_RationalScale ds_y) {
  PF_InData in_data = {};
  in_data.current_time = current_time;
  in_data.time_scale = time_scale;
  in_data.downsample_x = ds_x;
  in_data.downsample_y = ds_y;
  return in_data;
}

struct DisplacementCase {
  const char* name;
  double distance;
  double speed;
  int32_t current_time;
  uint32_t time_scale;
  int32_t direction;  // degrees
  int32_t tiling;
  int32_t layer_width, layer_height;
  PF_RationalScale ds_x, ds_y;
  int32_t shift_x, shift_y;
  double frac_x, frac_y;
  double tolerance;  // 0: the fractions must be exact
};

constexpr PF_RationalScale kFull = {1, 1};
constexpr PF_RationalScale kHalf = {1, 2};
constexpr double kSnap = 1.0 / 4096.0;
constexpr double kSnapHigh = 4095.0 / 4096.0;
// Distance 10 at 45 degrees: dx = 5 sqrt 2, dy = -5 sqrt 2.
const double kDiag = 5.0 * std::sqrt(2.0);

const DisplacementCase kDisplacementCases[] = {
    // Worked examples.
    {"10 at 90, Repeat 4x4: wraps to 2", 10, 0, 0, 24, 90, Repeat, 4, 4, kFull, kFull, -2, 0, 0, 0,
     0},
    {"2.5 at 90, Off", 2.5, 0, 0, 24, 90, Off, 100, 100, kFull, kFull, -3, 0, 0.5, 0, 0},
    {"10 + 5/s at t=2, 0 deg", 10, 5, 48, 24, 0, Off, 100, 100, kFull, kFull, 0, 20, 0, 0, 0},
    {"1000 at 90, Off: clamped to 102", 1000, 0, 0, 24, 90, Off, 100, 100, kFull, kFull, -102, 0, 0,
     0, 0},
    {"1000 at 90, Slide: clamped to 102", 1000, 0, 0, 24, 90, Slide, 100, 100, kFull, kFull, -102,
     0, 0, 0, 0},
    {"-5 at 90, Repeat 4x4: fmod -1", -5, 0, 0, 24, 90, Repeat, 4, 4, kFull, kFull, 1, 0, 0, 0, 0},
    {"7.5 at 90, Mirror 4x4", 7.5, 0, 0, 24, 90, Mirror, 4, 4, kFull, kFull, -8, 0, 0.5, 0, 0},
    {"3.0001: fraction snaps up", 3.0001, 0, 0, 24, 90, Off, 100, 100, kFull, kFull, -3, 0, 0, 0,
     0},
    {"3.9999: fraction snaps down", 3.9999, 0, 0, 24, 90, Off, 100, 100, kFull, kFull, -4, 0, 0, 0,
     0},
    {"10 at 45, Off", 10, 0, 0, 24, 45, Off, 100, 100, kFull, kFull, -8, 7, 8.0 - kDiag,
     kDiag - 7.0, 1e-12},

    // Edge cases.
    {"time_scale 0: t is current_time", 1, 3, 2, 0, 90, Off, 100, 100, kFull, kFull, -7, 0, 0, 0,
     0},
    {"den 0 in x: factor is num", 2, 0, 0, 24, 90, Off, 100, 100, {3, 0}, kFull, -6, 0, 0, 0, 0},
    {"den 0 in y: factor is num", 5, 0, 0, 24, 0, Off, 100, 100, kFull, {2, 0}, 0, 10, 0, 0, 0},
    {"negative time shortens the distance", 10, 4, -24, 24, 90, Off, 100, 100, kFull, kFull, -6, 0,
     0, 0, 0},
    {"270: residue in y snaps away", 10, 0, 0, 24, 270, Off, 100, 100, kFull, kFull, 10, 0, 0, 0,
     0},
    {"180: moves down, residue in x snaps away", 10, 0, 0, 24, 180, Off, 100, 100, kFull, kFull, 0,
     -10, 0, 0, 0},
    {"Repeat, whole multiple of the size", 8, 0, 0, 24, 90, Repeat, 4, 4, kFull, kFull, 0, 0, 0, 0,
     0},
    {"Mirror, -8 is a multiple of 2n: -0", -8, 0, 0, 24, 90, Mirror, 4, 4, kFull, kFull, 0, 0, 0, 0,
     0},
    {"Repeat on size 0: clamp to 2", 3, 0, 0, 24, 90, Repeat, 0, 0, kFull, kFull, -2, 0, 0, 0, 0},
    {"Mirror on size 0: clamp to 2", 3, 0, 0, 24, 90, Mirror, 0, 0, kFull, kFull, -2, 0, 0, 0, 0},
    {"Off beyond the negative bound", -1000, 0, 0, 24, 90, Off, 100, 100, kFull, kFull, 102, 0, 0,
     0, 0},
    {"Slide beyond the bound in y", -1000, 0, 0, 24, 0, Slide, 100, 50, kFull, kFull, 0, -52, 0, 0,
     0},
    {"unknown mode 7 clamps like Off", 1000, 0, 0, 24, 90, 7, 100, 100, kFull, kFull, -102, 0, 0, 0,
     0},
    {"fraction exactly 1/4096 stays", 1.999755859375, 0, 0, 24, 90, Off, 100, 100, kFull, kFull, -2,
     0, kSnap, 0, 0},
    {"fraction exactly 4095/4096 stays", 2.000244140625, 0, 0, 24, 90, Off, 100, 100, kFull, kFull,
     -3, 0, kSnapHigh, 0, 0},
    {"fraction in y only", 2.5, 0, 0, 24, 0, Off, 100, 100, kFull, kFull, 0, 2, 0, 0.5, 0},
    {"resolution 1/2", 20, 0, 0, 24, 0, Off, 100, 100, kHalf, kHalf, 0, 10, 0, 0, 0},

    // Deliberate change: a displacement that is not finite after wrapping counts as 0.
    {"NaN Distance", kNaN, 0, 0, 24, 45, Off, 100, 100, kFull, kFull, 0, 0, 0, 0, 0},
    {"NaN Speed", 10, kNaN, 24, 24, 45, Repeat, 100, 100, kFull, kFull, 0, 0, 0, 0, 0},
    {"+inf Distance, Repeat", kInf, 0, 0, 24, 90, Repeat, 100, 100, kFull, kFull, 0, 0, 0, 0, 0},
    {"+inf Distance, Mirror", kInf, 0, 0, 24, 90, Mirror, 100, 100, kFull, kFull, 0, 0, 0, 0, 0},
    // dx = +inf clamps to 102; dy = cos(90 deg) * -inf = -inf clamps to -52.
    {"+inf Distance, Off", kInf, 0, 0, 24, 90, Off, 100, 50, kFull, kFull, -102, 52, 0, 0, 0},

    // Layer sides of 2^30 and more: the shift saturates. dx = -1e12 clamps to
    // -(2^31 + 1), so u = 2^31 + 1 is beyond int32.
    {"saturated shift", -1e12, 0, 0, 24, 90, Off, kInt32Max, 100, kFull, kFull, kInt32Max, 0, 0, 0,
     0},
};

TEST(BuildOffsetInfo, Displacement) {
  for (const DisplacementCase& c : kDisplacementCases) {
    SCOPED_TRACE(c.name);
    Params params(c.distance, c.direction, c.speed, c.tiling);
    const PF_InData in_data = MakeInData(c.current_time, c.time_scale, c.ds_x, c.ds_y);
    OffsetInfo info = {};
    BuildOffsetInfo(&in_data, params.list, nullptr, PF_LRect{0, 0, 0, 0}, c.layer_width,
                    c.layer_height, info);
    EXPECT_EQ(info.tiling, c.tiling);
    EXPECT_EQ(info.shift_x, c.shift_x);
    EXPECT_EQ(info.shift_y, c.shift_y);
    if (c.tolerance == 0) {
      EXPECT_EQ(info.frac_x, c.frac_x);
      EXPECT_EQ(info.frac_y, c.frac_y);
    } else {
      EXPECT_NEAR(info.frac_x, c.frac_x, c.tolerance);
      EXPECT_NEAR(info.frac_y, c.frac_y, c.tolerance);
    }
    EXPECT_EQ(info.whole_shift, c.frac_x == 0 && c.frac_y == 0);
    EXPECT_EQ(info.layer_width, c.layer_width);
    EXPECT_EQ(info.layer_height, c.layer_height);
  }
}

// Direction as the host stores it, degrees in 16.16 fixed point and signed: a fraction of
// a degree counts, and a negative angle turns the other way. Distance 10, Off, 100 x 100.
TEST(BuildOffsetInfo, DirectionIsSignedFixedPoint) {
  struct Case {
    const char* name;
    PF_Fixed direction;
    int32_t shift_x, shift_y;
    double frac_x, frac_y;
  };
  const Case cases[] = {
      // sin 45.5 deg = 0.71325044915418, cos 45.5 deg = 0.70090926429985:
      // dx = 7.1325044915418, u = -7.13..., shift -8, frac 8 - 7.1325044915418;
      // dy = -7.0090926429985, u = 7.009..., shift 7, frac 0.0090926429985.
      // (Whole degrees, 45, would give fractions 0.92893 and 0.07107.)
      {"45.5 deg", 0x002D8000, -8, 7, 0.8674955084582, 0.0090926429985},
      // -45.5 deg: dx = -7.1325044915418, u = 7.13..., shift 7, frac 0.1325044915418.
      {"-45.5 deg", -0x002D8000, 7, 7, 0.1325044915418, 0.0090926429985},
      // -90 deg: dx = -10, shift 10; dy = -10 cos(-90 deg), a residue of about 6e-16 that
      // snaps to 0. (Read unsigned, 0xFFA60000 is 65446 deg, that is 286 deg, and dx
      // -9.6126 would give shift 9 and frac 0.6126.)
      {"-90 deg", -90 * 65536, 10, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params params(10, 0, 0, Off);
    params.defs[PARAM_DIRECTION].u.ad.value = c.direction;
    const PF_InData in_data = MakeInData(0, 24, kFull, kFull);
    OffsetInfo info = {};
    BuildOffsetInfo(&in_data, params.list, nullptr, PF_LRect{0, 0, 0, 0}, 100, 100, info);
    EXPECT_EQ(info.shift_x, c.shift_x);
    EXPECT_EQ(info.shift_y, c.shift_y);
    EXPECT_NEAR(info.frac_x, c.frac_x, 1e-12);
    EXPECT_NEAR(info.frac_y, c.frac_y, 1e-12);
    EXPECT_EQ(info.whole_shift, c.frac_x == 0 && c.frac_y == 0);
  }
}

// The source window: copied rectangle corner, size limited by image and rectangle; the
// output placement is left as it was.
TEST(BuildOffsetInfo, SourceWindow) {
  struct Case {
    const char* name;
    bool has_src;
    int32_t src_width, src_height;
    PF_LRect rect;
    int32_t expected_width, expected_height;
  };
  const Case cases[] = {
      {"null source keeps the corner", false, 0, 0, {3, 4, 50, 60}, 0, 0},
      {"rectangle larger than the image", true, 10, 8, {0, 0, 20, 30}, 10, 8},
      {"rectangle smaller than the image", true, 10, 8, {2, 3, 7, 5}, 5, 2},
      {"rectangle wider only", true, 10, 8, {-4, 1, 16, 4}, 10, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params params(0, 0, 0, Repeat);
    const PF_InData in_data = MakeInData(0, 24, kFull, kFull);
    PF_LayerDef src = {};
    src.width = c.src_width;
    src.height = c.src_height;
    const PF_LayerDef* src_ptr = c.has_src ? &src : nullptr;
    OffsetInfo info = {};
    info.out_left = 11;
    info.out_top = -13;
    BuildOffsetInfo(&in_data, params.list, src_ptr, c.rect, 40, 30, info);
    EXPECT_EQ(info.src, src_ptr);
    EXPECT_EQ(info.src_left, c.rect.left);
    EXPECT_EQ(info.src_top, c.rect.top);
    EXPECT_EQ(info.src_width, c.expected_width);
    EXPECT_EQ(info.src_height, c.expected_height);
    EXPECT_EQ(info.layer_width, 40);
    EXPECT_EQ(info.layer_height, 30);
    EXPECT_EQ(info.out_left, 11);
    EXPECT_EQ(info.out_top, -13);
  }
}

}  // namespace
