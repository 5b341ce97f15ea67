// TileCoord against tables of mapped coordinates for each mode.
#include "tiling.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr int32_t kNo = -1;  // "no pixel"
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

struct Mapping {
  int32_t v;
  int32_t size;
  int32_t mode;
  int32_t expected;
};

void ExpectMappings(const std::vector<Mapping>& cases) {
  for (const Mapping& c : cases) {
    SCOPED_TRACE(testing::Message() << "v " << c.v << ", size " << c.size << ", mode " << c.mode);
    EXPECT_EQ(TileCoord(c.v, c.size, c.mode), c.expected);
  }
}

// The size-5 table, one row per coordinate and one column per mode. Modes 0
// and 5 are checked against the Off column: they behave exactly as Off.
TEST(TileCoord, SizeFiveTable) {
  struct Row {
    int32_t v, off, repeat, mirror, slide;
  };
  const Row rows[] = {
      {-11, kNo, 4, 0, 0}, {-10, kNo, 0, 0, 0}, {-6, kNo, 4, 4, 0}, {-5, kNo, 0, 4, 0},
      {-1, kNo, 4, 0, 0},  {0, 0, 0, 0, 0},     {4, 4, 4, 4, 4},    {5, kNo, 0, 4, 4},
      {9, kNo, 4, 0, 4},   {10, kNo, 0, 0, 4},  {11, kNo, 1, 1, 4}, {14, kNo, 4, 4, 4},
  };
  std::vector<Mapping> cases;
  for (const Row& r : rows) {
    cases.push_back({r.v, 5, Off, r.off});
    cases.push_back({r.v, 5, Repeat, r.repeat});
    cases.push_back({r.v, 5, Mirror, r.mirror});
    cases.push_back({r.v, 5, Slide, r.slide});
    cases.push_back({r.v, 5, 0, r.off});
    cases.push_back({r.v, 5, 5, r.off});
  }
  ExpectMappings(cases);
}

TEST(TileCoord, MirrorLists) {
  ExpectMappings({
      // Size 3.
      {-7, 3, Mirror, 0},
      {-6, 3, Mirror, 0},
      {-4, 3, Mirror, 2},
      {-3, 3, Mirror, 2},
      {-1, 3, Mirror, 0},
      {3, 3, Mirror, 2},
      {5, 3, Mirror, 0},
      {6, 3, Mirror, 0},
      {8, 3, Mirror, 2},
  });
  // Size 4, columns -2 to 9: 1 0 0 1 2 3 3 2 1 0 0 1.
  const int32_t expected[] = {1, 0, 0, 1, 2, 3, 3, 2, 1, 0, 0, 1};
  std::vector<Mapping> cases;
  for (int32_t i = 0; i < 12; ++i) cases.push_back({i - 2, 4, Mirror, expected[i]});
  ExpectMappings(cases);
}

// Size 1: Repeat, Mirror and Slide give 0 everywhere; Off (and 0, 5) only at 0.
// Size 0 or negative: no pixel anywhere, under every mode.
TEST(TileCoord, DegenerateSizes) {
  const int32_t coords[] = {kMin, -7, -2, -1, 0, 1, 2, 7, kMax};
  std::vector<Mapping> cases;
  for (int32_t v : coords) {
    for (int32_t mode : {Repeat, Mirror, Slide}) cases.push_back({v, 1, mode, 0});
    for (int32_t mode : {int32_t{Off}, 0, 5}) cases.push_back({v, 1, mode, v == 0 ? 0 : kNo});
    for (int32_t size : {0, -1, -5, kMin}) {
      for (int32_t mode = 0; mode <= 5; ++mode) cases.push_back({v, size, mode, kNo});
    }
  }
  ExpectMappings(cases);
}

// The ends of the int32 range in every mode, against the small size 5 and against the
// largest size that Mirror allows, 2^30 - 1.
TEST(TileCoord, Int32Extremes) {
  constexpr int32_t kBig = (1 << 30) - 1;
  std::vector<Mapping> cases = {
      // -2^31 = -429496730 * 5 + 2; 2^31 - 1 = 429496729 * 5 + 2.
      {kMin, 5, Repeat, 2},
      {kMax, 5, Repeat, 2},
      // Modulo 10: -2^31 gives 2, 2^31 - 1 gives 7, mirrored to 2.
      {kMin, 5, Mirror, 2},
      {kMax, 5, Mirror, 2},
      {kMin, 5, Slide, 0},
      {kMax, 5, Slide, 4},
      // 2^31 = 2 * kBig + 2: -2^31 modulo kBig is kBig - 2; 2^31 - 1 modulo kBig is 1.
      {kMin, kBig, Repeat, kBig - 2},
      {kMax, kBig, Repeat, 1},
      // Modulo 2 * kBig = 2^31 - 2: -2^31 gives 2^31 - 4, mirrored to 1; 2^31 - 1 gives 1.
      {kMin, kBig, Mirror, 1},
      {kMax, kBig, Mirror, 1},
      {kMin, kBig, Slide, 0},
      {kMax, kBig, Slide, kBig - 1},
  };
  for (int32_t size : {5, kBig}) {
    for (int32_t v : {kMin, kMax}) {
      for (int32_t mode : {int32_t{Off}, 0, 5}) cases.push_back({v, size, mode, kNo});
    }
  }
  ExpectMappings(cases);
}

}  // namespace
