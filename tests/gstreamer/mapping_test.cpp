// The GStreamer plugin's mapping and render without GStreamer: the properties' guard, the
// buffer times GStreamer gives against the exact fractions they stand for, and the
// formats' channel places.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "gst_mapping.h"
#include "render.h"

namespace {

TEST(GstMapping, ValuesOutsideTheRangesAreBoundedAndNaNIgnored) {
  struct Case {
    double in, distance_after;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : {Case{12.5, 12.5}, Case{-12.5, -12.5}, Case{nan, 3.0}, Case{inf, 30000.0},
                        Case{-inf, -30000.0}, Case{1e300, 30000.0}, Case{-30000.0, -30000.0}}) {
    gst_mapping::Values v = gst_mapping::Defaults();
    v.distance = 3.0;
    gst_mapping::SetDistance(v, c.in);
    EXPECT_EQ(v.distance, c.distance_after) << c.in;
  }
  gst_mapping::Values v = gst_mapping::Defaults();
  gst_mapping::SetDirection(v, 1e9);
  EXPECT_EQ(v.direction, 2147483647.0 / 65536.0);
  gst_mapping::SetTiling(v, 3);
  gst_mapping::SetTiling(v, 0);
  gst_mapping::SetTiling(v, 5);
  EXPECT_EQ(v.tiling, 3);
}

// GStreamer's timestamps are whole nanoseconds, a frame's exact time rounded down
// (gst_util_uint64_scale): frame N at RATE is N x 1e9 x den / num ns cut to an integer.
TEST(GstMapping, BufferTimesAreTheFramesExactFractions) {
  struct Case {
    uint64_t ns;
    int32_t count;
    uint32_t scale;
  };
  for (const Case& c : {
           Case{0, 0, 1}, Case{41666666, 1, 24},  // frame 1 at 24 fps
           Case{458333333, 11, 24},               // frame 11 at 24 fps
           Case{33366666, 1001, 30000},           // frame 1 at 29.97 fps
           Case{367033333, 11011, 30000},         // frame 11 at 29.97 fps
           Case{3600000000000, 3600, 1},          // an hour in
           Case{86400041666666, 2073601, 24},     // a day and a frame in at 24 fps
       }) {
    const host_time::FrameTime t = gst_mapping::TimeOf(c.ns, true);
    EXPECT_EQ(t.current_time, c.count) << c.ns;
    EXPECT_EQ(t.time_scale, c.scale) << c.ns;
  }
  const host_time::FrameTime none = gst_mapping::TimeOf(UINT64_MAX, false);
  EXPECT_EQ(none.current_time, 0);
}

// Each format's channels, read from one pixel whose bytes are 1, 2, 3, ... in memory.
TEST(GstMapping, FormatsPlaceTheirChannelsAsGStreamerNamesThem) {
  struct Case {
    const char* name;
    int alpha, red, green, blue;  // the channel's place, -1: none
  };
  for (const Case& c :
       {Case{"RGBA", 3, 0, 1, 2}, Case{"ARGB", 0, 1, 2, 3}, Case{"BGRA", 3, 2, 1, 0},
        Case{"ABGR", 0, 3, 2, 1}, Case{"RGBx", -1, 0, 1, 2}, Case{"xBGR", -1, 3, 2, 1},
        Case{"BGR", -1, 2, 1, 0}, Case{"RGBA64_BE", 3, 0, 1, 2}, Case{"ABGR64_LE", 0, 3, 2, 1}}) {
    const gst_mapping::Layout* l = gst_mapping::LayoutNamed(c.name);
    ASSERT_NE(l, nullptr) << c.name;
    EXPECT_EQ(l->alpha, c.alpha) << c.name;
    EXPECT_EQ(l->red, c.red) << c.name;
    EXPECT_EQ(l->green, c.green) << c.name;
    EXPECT_EQ(l->blue, c.blue) << c.name;
  }
  EXPECT_EQ(gst_mapping::LayoutNamed("I420"), nullptr);
  EXPECT_EQ(gst_mapping::LayoutNamed(nullptr), nullptr);
}

// At rest every format gives its frame back, in place and into a frame of its own; padding
// comes out white, and the stride's spare bytes are not touched.
TEST(GstRender, AtRestEveryFormatGivesItsFrameBack) {
  const int32_t w = 5, h = 3;
  for (const gst_mapping::Layout& l : gst_mapping::kLayouts) {
    for (int tiling = Off; tiling <= Slide; ++tiling) {
      for (const bool in_place : {true, false}) {
        const int64_t stride = int64_t{w} * l.pixel_bytes + 3;
        std::vector<unsigned char> in(static_cast<size_t>(stride * h));
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<unsigned char>(i * 37 + 11);
        std::vector<unsigned char> out = in_place ? in : std::vector<unsigned char>(in.size(), 7);
        std::vector<unsigned char> want = out;
        for (int32_t y = 0; y < h; ++y) {
          std::memcpy(&want[y * stride], &in[y * stride], static_cast<size_t>(w * l.pixel_bytes));
          for (int32_t x = 0; l.padding >= 0 && x < w; ++x) {
            std::memset(&want[y * stride + x * l.pixel_bytes + l.padding * l.channel_bytes], 0xff,
                        l.channel_bytes);
          }
        }
        gst_mapping::Values v = gst_mapping::Defaults();
        v.tiling = tiling;
        std::vector<unsigned char> scratch;
        const gst_render::Frame to{out.data(), stride, w, h};
        gst_render::RenderFrame(l, v, host_time::FrameTime{7, 3},
                                in_place ? to : gst_render::Frame{in.data(), stride, w, h}, to,
                                scratch);
        EXPECT_EQ(out, want) << l.name << " tiling " << tiling << (in_place ? " in place" : "");
      }
    }
  }
}

}  // namespace
