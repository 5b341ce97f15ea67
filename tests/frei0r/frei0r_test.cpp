// The frei0r module through its C API, as a frei0r host drives it: what it declares, how
// it takes values, times and frames, and that its renders are the host plug-in's.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "frei0r_fixture.h"
#include "headless_host.h"
#include "param_table.h"

namespace {

using frei0r_test::Frame;
using frei0r_test::Instance;
using frei0r_test::ModelShift;
using frei0r_test::Pattern;

class Frei0rTest : public ::testing::Test {
 protected:
  frei0r_test::Module module;

  // The frame `in` rendered by a new instance with `setup` applied, at `time`.
  template <typename Setup>
  Frame Render(const Frame& in, double time, const Setup& setup) {
    Instance s(module, in.width, in.height);
    setup(s);
    Frame out(in.width, in.height);
    s.Update(time, in.data(), out.data());
    return out;
  }
};

TEST_F(Frei0rTest, DeclaresAnRgbaFilterWithTheHostPluginsParameters) {
  f0r_plugin_info_t info;
  std::memset(&info, 0, sizeof(info));
  module.get_plugin_info(&info);
  EXPECT_STREQ(info.name, "QZ Tidewarp");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  ASSERT_EQ(info.num_params, frei0r_test::kParamCount);

  struct Expected {
    const char* name;
    int type;
    const char* in_explanation;  // a phrase the explanation must hold
  } expected[] = {
      {"Distance", F0R_PARAM_DOUBLE, "= 100000 x value, the value taken modulo 1 into -0.5 to 0.5"},
      {"Direction", F0R_PARAM_DOUBLE, "within -32768 to 32768 (default 90 degrees, 0.0009)"},
      {"Speed", F0R_PARAM_DOUBLE, "to 1/10000 px/s, within -30000 to 30000 (default 0)"},
      {"Tiling", F0R_PARAM_DOUBLE,
       "below 0.25 Off, below 0.5 Repeat (default, 0.375), below 0.75 Mirror, from 0.75 Slide"},
      {"Milliseconds", F0R_PARAM_BOOL, "in milliseconds (ffmpeg)"},
      {"Threads", F0R_PARAM_DOUBLE, "= 1000 x value, rounded, 0 to 1000"},
  };
  for (int i = 0; i < info.num_params; ++i) {
    SCOPED_TRACE(i);
    f0r_param_info_t p;
    std::memset(&p, 0, sizeof(p));
    module.get_param_info(&p, i);
    EXPECT_STREQ(p.name, expected[i].name);
    EXPECT_EQ(p.type, expected[i].type);
    ASSERT_NE(p.explanation, nullptr);
    EXPECT_NE(std::string(p.explanation).find(expected[i].in_explanation), std::string::npos)
        << p.explanation;
  }
  // The names and ranges are the ones the host plug-in declares.
  EXPECT_STREQ(params::kDistance.name, "Distance");
  EXPECT_EQ(params::kDistance.valid_min, -30000.0f);
  EXPECT_EQ(params::kSpeed.valid_max, 30000.0f);

  // An index outside the list leaves the record as it was.
  f0r_param_info_t none{"untouched", 77, nullptr};
  module.get_param_info(&none, frei0r_test::kParamCount);
  module.get_param_info(&none, -1);
  EXPECT_STREQ(none.name, "untouched");
  EXPECT_EQ(none.type, 77);
}

TEST_F(Frei0rTest, StartsAtTheHostPluginsDefaultsAsFrei0rValues) {
  // Hosts declare a property's range as 0 to 1 and its default from these (GStreamer
  // refuses a default outside the range).
  Instance s(module, 8, 8);
  EXPECT_EQ(s.Get(frei0r_test::kDistance), 0.0);             // 0 px
  EXPECT_DOUBLE_EQ(s.Get(frei0r_test::kDirection), 0.0009);  // 90 degrees
  EXPECT_EQ(s.Get(frei0r_test::kSpeed), 0.0);                // 0 px/s
  EXPECT_EQ(s.Get(frei0r_test::kTiling), 0.375);             // Repeat
  EXPECT_EQ(s.Get(frei0r_test::kMilliseconds), 0.0);         // seconds
  EXPECT_EQ(s.Get(frei0r_test::kThreads), 0.0);              // all

  // At the defaults the image does not move.
  const Frame in = Pattern(8, 8);
  EXPECT_EQ(Render(in, 5.0, [](const Instance&) {}), in);
}

TEST_F(Frei0rTest, WholeShiftsShowTheInputPixelsByTheEdgeMode) {
  // Direction is clockwise from the top: 0 moves the image up, 90 right, 180 down.
  struct Case {
    const char* tiling;
    double distance, direction;
    int dx, dy;
  } cases[] = {
      {"repeat", 3, 90, 3, 0},   {"repeat", 11, 180, 0, 11}, {"off", 2, 180, 0, 2},
      {"off", 4, 270, -4, 0},    {"mirror", 5, 270, -5, 0},  {"mirror", 13, 90, 13, 0},
      {"slide", 4, 0, 0, -4},    {"slide", -3, 90, -3, 0},   {"off", 30, 90, 30, 0},
      {"repeat", -17, 0, 0, 17},
  };
  const Frame in = Pattern(9, 7, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tiling) + " " + std::to_string(c.distance) + " at " +
                 std::to_string(c.direction));
    const Frame out = Render(in, 0.0, [&](const Instance& s) {
      s.SetReal(frei0r_test::kDistance, c.distance);
      s.SetReal(frei0r_test::kDirection, c.direction);
      s.SetTiling(c.tiling);
    });
    const Frame expected = ModelShift(in, c.dx, c.dy, c.tiling);
    EXPECT_EQ(out, expected) << frei0r_test::FirstDifference(out, expected);
  }
}

TEST_F(Frei0rTest, ShiftsByPartsOfAPixelWeighByAlpha) {
  // Half a pixel to the left under Off: pixel 0 blends itself with its right neighbour,
  // which is transparent and lends no colour, only half the alpha; pixel 1 blends a
  // transparent pixel with nothing.
  Frame row(2, 1);
  const uint8_t opaque[4] = {10, 20, 30, 255}, clear[4] = {200, 100, 50, 0};
  std::memcpy(row.Pixel(0, 0), opaque, 4);
  std::memcpy(row.Pixel(1, 0), clear, 4);
  const Frame left = Render(row, 0.0, [](const Instance& s) {
    s.SetReal(frei0r_test::kDistance, 0.5);
    s.SetReal(frei0r_test::kDirection, 270);
    s.SetTiling("off");
  });
  const uint8_t half[4] = {10, 20, 30, 128}, zero[4] = {0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(left.Pixel(0, 0), half, 4), 0) << frei0r_test::FirstDifference(left, row);
  EXPECT_EQ(std::memcmp(left.Pixel(1, 0), zero, 4), 0);

  // Half a pixel up: opaque black over opaque white gives a mid grey; the bottom pixel
  // keeps white at half alpha.
  Frame column(1, 2);
  const uint8_t black[4] = {0, 0, 0, 255}, white[4] = {255, 255, 255, 255};
  std::memcpy(column.Pixel(0, 0), black, 4);
  std::memcpy(column.Pixel(0, 1), white, 4);
  const Frame up = Render(column, 0.0, [](const Instance& s) {
    s.SetReal(frei0r_test::kDistance, 0.5);
    s.SetReal(frei0r_test::kDirection, 0);
    s.SetTiling("off");
  });
  const uint8_t grey[4] = {128, 128, 128, 255}, faint[4] = {255, 255, 255, 128};
  EXPECT_EQ(std::memcmp(up.Pixel(0, 0), grey, 4), 0);
  EXPECT_EQ(std::memcmp(up.Pixel(0, 1), faint, 4), 0);
}

TEST_F(Frei0rTest, SpeedMovesByTheHostsTimeInSecondsOrMilliseconds) {
  // 120 px/s at 24 fps is 5 px a frame, to the right, in the times each host passes:
  // ffmpeg milliseconds computed as pts x time base x 1000, MLT seconds as position /
  // frame rate, GStreamer seconds from whole nanoseconds rounded down (as measured in
  // those hosts).
  const Frame in = Pattern(16, 4, 5);
  for (int n : {0, 1, 2, 3, 7, 11, 24, 1000, 86399}) {
    SCOPED_TRACE(n);
    const double ffmpeg_ms = n * (1.0 / 24.0) * 1000;
    const double mlt_s = n / 24.0;
    const double gstreamer_s = std::floor(n * 1e9 / 24) / 1e9;
    const Frame expected = ModelShift(in, (5 * n) % 16, 0, "repeat");
    for (const auto& [time, ms] :
         {std::pair{ffmpeg_ms, true}, std::pair{mlt_s, false}, std::pair{gstreamer_s, false}}) {
      const double milliseconds = ms;  // a lambda cannot capture a structured binding
      const Frame out = Render(in, time, [&](const Instance& s) {
        s.SetReal(frei0r_test::kSpeed, 120);
        s.Set(frei0r_test::kMilliseconds, milliseconds);
      });
      EXPECT_EQ(out, expected) << "time " << time << ", "
                               << frei0r_test::FirstDifference(out, expected);
    }
  }
  // Speed adds to Distance; a negative time moves back.
  const Frame back = Render(in, -0.5, [](const Instance& s) {
    s.SetReal(frei0r_test::kDistance, 2);
    s.SetReal(frei0r_test::kSpeed, 10);
  });
  EXPECT_EQ(back, ModelShift(in, -3, 0, "repeat"));
}

TEST_F(Frei0rTest, ValuesOutsideTheirRangeAreBoundedAndNonNumbersIgnored) {
  Instance s(module, 4, 4);
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The largest 16.16 angle, 32767.99998 degrees, as a frei0r value.
  const double top_angle = 2147483647.0 / 65536.0 / 100000;
  struct Case {
    int index;
    double set, expected;  // frei0r values
  } cases[] = {
      // 12.5 px; beyond +-30000 px the nearest end; a value above 1 the top, below -0.5
      // the bottom; -0.5 to 0 as Kdenlive stores a negative value, the same as 1 more.
      {frei0r_test::kDistance, 0.000125, 0.000125},
      {frei0r_test::kDistance, 0.4, 0.3},
      {frei0r_test::kDistance, 0.6, 0.7},
      {frei0r_test::kDistance, 1e9, 0.3},
      {frei0r_test::kDistance, -inf, 0.7},
      {frei0r_test::kDistance, nan, 0.7},
      {frei0r_test::kDistance, -0.000125, 0.999875},
      {frei0r_test::kDistance, 0.999875, 0.999875},
      {frei0r_test::kDistance, 1.0, 0.0},
      {frei0r_test::kSpeed, -0.4, 0.7},
      {frei0r_test::kSpeed, inf, 0.3},
      {frei0r_test::kSpeed, 0.9999975, 0.9999975},  // -0.25 px/s
      {frei0r_test::kSpeed, nan, 0.9999975},
      // Direction within the 16.16 range; an infinite one is ignored.
      {frei0r_test::kDirection, 0.992745, 0.992745},  // -725.5 degrees
      {frei0r_test::kDirection, 2, top_angle},
      {frei0r_test::kDirection, inf, top_angle},
      {frei0r_test::kDirection, nan, top_angle},
      {frei0r_test::kDirection, -5, 0.67232},  // -32768 degrees
      // Tiling by quarters, the ends included.
      {frei0r_test::kTiling, 0.0, 0.125},
      {frei0r_test::kTiling, 0.2499999, 0.125},
      {frei0r_test::kTiling, 0.25, 0.375},
      {frei0r_test::kTiling, 0.5, 0.625},
      {frei0r_test::kTiling, 0.75, 0.875},
      {frei0r_test::kTiling, 1.0, 0.875},
      {frei0r_test::kTiling, -3, 0.125},
      {frei0r_test::kTiling, nan, 0.125},
      {frei0r_test::kTiling, 1e300, 0.875},
      // A frei0r bool: true from 0.5.
      {frei0r_test::kMilliseconds, 0.49, 0},
      {frei0r_test::kMilliseconds, 0.5, 1},
      {frei0r_test::kMilliseconds, nan, 1},
      {frei0r_test::kMilliseconds, -inf, 0},
      // Threads = 1000 x value, rounded.
      {frei0r_test::kThreads, 0.0036, 0.004},
      {frei0r_test::kThreads, -2, 0},
      {frei0r_test::kThreads, 1e9, 1},
      {frei0r_test::kThreads, nan, 1},
  };
  for (const Case& c : cases) {
    s.Set(c.index, c.set);
    EXPECT_DOUBLE_EQ(s.Get(c.index), c.expected) << "parameter " << c.index << " set to " << c.set;
  }
  // Indices outside the list are ignored, and so are null values.
  s.Set(frei0r_test::kParamCount, 0.7);
  s.Set(-1, 0.7);
  module.set_param_value(s.get(), nullptr, frei0r_test::kDistance);
  EXPECT_EQ(s.Get(frei0r_test::kDistance), 0.0);
  double untouched = 7.0;
  module.get_param_value(s.get(), &untouched, frei0r_test::kParamCount);
  EXPECT_EQ(untouched, 7.0);

  // 120 px/s with a time of 1e300 ms still renders.
  const Frame in = Pattern(12, 10, 9);
  const Frame fast = Render(in, 1e300, [](const Instance& r) {
    r.SetReal(frei0r_test::kSpeed, 120);
    r.Set(frei0r_test::kMilliseconds, 1);
  });
  EXPECT_EQ(fast.words.size(), in.words.size());
}

TEST_F(Frei0rTest, TilingTakesTheModeOfEachQuarter) {
  const Frame in = Pattern(6, 5, 2);
  struct Case {
    double value;
    const char* mode;
  } cases[] = {{0.0, "off"},      {0.125, "off"},  {0.2499, "off"},  {0.25, "repeat"},
               {0.375, "repeat"}, {0.5, "mirror"}, {0.74, "mirror"}, {0.75, "slide"},
               {0.875, "slide"},  {1.0, "slide"}};
  for (const Case& c : cases) {
    const Frame out = Render(in, 0.0, [&](const Instance& r) {
      r.Set(frei0r_test::kTiling, c.value);
      r.SetReal(frei0r_test::kDistance, 4);
      r.SetReal(frei0r_test::kDirection, 90);
    });
    EXPECT_EQ(out, ModelShift(in, 4, 0, c.mode)) << c.value;
  }
}

TEST_F(Frei0rTest, AHostPassingAStringForAValueCannotBringTheModuleDown) {
  // GStreamer's wrapper, changing a string parameter while playing, passes the text
  // itself where a pointer to it belongs; a host may pass anything. Whatever the bytes at
  // the address are, read as a double, the instance stays usable and renders.
  const Frame in = Pattern(7, 5, 3);
  char text[16] = "mirror";
  char* pointer = text;
  for (int index = 0; index < frei0r_test::kParamCount; ++index) {
    Instance s(module, 7, 5);
    module.set_param_value(s.get(), text, index);
    module.set_param_value(s.get(), &pointer, index);
    const double value = s.Get(index);
    EXPECT_TRUE(value >= 0.0 && value <= 1.0) << index;
    Frame out(7, 5);
    s.Update(0.0, in.data(), out.data());
  }
}

TEST_F(Frei0rTest, NarrowAndOddFramesStayWithinTheirBytes) {
  // Frames allocated to their exact size: AddressSanitizer sees any byte read or written
  // beyond them. A one-pixel-wide layer moved sideways under Repeat, Mirror or Slide
  // shows itself again, whole or part pixel.
  for (const auto& [width, height] : {std::pair{1, 1}, {1, 5}, {5, 1}, {3, 7}, {13, 9}, {1, 64}}) {
    const int w = width, h = height;  // a lambda cannot capture a structured binding
    const Frame in = Pattern(w, h, w * 31 + h);
    for (const char* mode : {"repeat", "mirror", "slide"}) {
      for (double distance : {1.0, 2.5, -7.25}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + mode + " " +
                     std::to_string(distance));
        const Frame out = Render(in, 0.0, [&](const Instance& s) {
          s.SetTiling(mode);
          s.SetReal(frei0r_test::kDistance, distance);
          s.SetReal(frei0r_test::kDirection, 90);
        });
        if (w == 1) {
          // Slide repeats the one column; so do Repeat and Mirror. The colour of the only
          // tap is kept where it has alpha; a transparent pixel comes back all zero from
          // the blend.
          // Slide moves at most the width and two pixels: beyond that it shows the edge
          // as it is.
          const double moved =
              std::string(mode) == "slide" ? std::clamp(distance, -3.0, 3.0) : distance;
          Frame expected = in;
          if (moved != std::floor(moved)) {
            for (int y = 0; y < h; ++y) {
              if (expected.Pixel(0, y)[3] == 0) std::memset(expected.Pixel(0, y), 0, 4);
            }
          }
          EXPECT_EQ(out, expected) << frei0r_test::FirstDifference(out, expected);
        }
      }
    }
    // Under Off anything moved a whole width away is gone.
    const Frame gone = Render(in, 0.0, [&](const Instance& s) {
      s.SetTiling("off");
      s.SetReal(frei0r_test::kDistance, w + 0.5);
      s.SetReal(frei0r_test::kDirection, 90);
    });
    EXPECT_EQ(gone, Frame(w, h));
  }
}

TEST_F(Frei0rTest, ValuesSetBetweenFramesApplyFromTheNextFrame) {
  const Frame in = Pattern(10, 6, 4);
  Instance s(module, 10, 6);
  Instance other(module, 10, 6);
  other.SetTiling("off");
  other.SetReal(frei0r_test::kDistance, 2);
  Frame out(10, 6), other_out(10, 6);

  struct Step {
    double distance, direction;
    const char* tiling;
    int dx, dy;
  } steps[] = {{1, 90, "repeat", 1, 0}, {2, 90, "repeat", 2, 0},  {2, 180, "mirror", 0, 2},
               {3, 180, nullptr, 0, 3}, {4, 270, "slide", -4, 0}, {0, 270, "off", 0, 0}};
  const Frame other_expected = ModelShift(in, 2, 0, "off");
  double time = 0;
  std::string mode;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.distance);
    s.SetReal(frei0r_test::kDistance, step.distance);
    s.SetReal(frei0r_test::kDirection, step.direction);
    // No mode given: a NaN, which leaves the mode as it was.
    s.Set(frei0r_test::kTiling,
          step.tiling != nullptr ? frei0r_test::TilingValue(step.tiling) : std::nan(""));
    if (step.tiling != nullptr) mode = step.tiling;
    s.Update(time, in.data(), out.data());
    EXPECT_EQ(out, ModelShift(in, step.dx, step.dy, mode));
    // Another instance, updated in between, keeps its own values.
    other.Update(time, in.data(), other_out.data());
    EXPECT_EQ(other_out, other_expected);
    time += 1.0 / 24;
  }
}

TEST_F(Frei0rTest, RendersInPlaceAndWithUpdate2AsWithTwoFrames) {
  // A part-pixel and a whole shift: the whole one reads the input frame itself unless
  // that is the output.
  const Frame in = Pattern(24, 17, 6);
  for (double distance : {5.3, 4.0}) {
    SCOPED_TRACE(distance);
    Instance s(module, 24, 17);
    s.SetReal(frei0r_test::kDistance, distance);
    s.SetReal(frei0r_test::kDirection, 180);
    s.SetTiling("mirror");
    Frame out(24, 17);
    s.Update(0.0, in.data(), out.data());
    if (distance == 4.0) {
      EXPECT_EQ(out, ModelShift(in, 0, 4, "mirror"));
    }
    ASSERT_NE(out, in);

    Frame in_place = in;
    s.Update(0.0, in_place.data(), in_place.data());
    EXPECT_EQ(in_place, out);

    Frame out2(24, 17);
    const Frame other = Pattern(24, 17, 7);
    module.update2(s.get(), 0.0, in.data(), other.data(), nullptr, out2.data());
    EXPECT_EQ(out2, out);
  }
}

TEST_F(Frei0rTest, FramesItCannotRenderAreLeftAloneOrClearedWithoutAnInput) {
  // No frame of this size fits in memory: nothing is read or written.
  Frame sentinel_in = Pattern(4, 4), sentinel_out = Pattern(4, 4, 2);
  const Frame out_before = sentinel_out;
  {
    Instance huge(module, 0xffffffffu, 0xffffffffu);
    ASSERT_NE(huge.get(), nullptr);
    huge.Update(0.0, sentinel_in.data(), sentinel_out.data());
  }
  EXPECT_EQ(sentinel_out, out_before);
  // An empty frame has no bytes to touch.
  for (const auto& [w, h] : {std::pair{0u, 0u}, {0u, 8u}, {8u, 0u}}) {
    Instance empty(module, w, h);
    empty.Update(0.0, sentinel_in.data(), sentinel_out.data());
  }
  EXPECT_EQ(sentinel_out, out_before);

  // Without an input the output is transparent; without an output nothing happens.
  Instance s(module, 4, 4);
  s.Update(0.0, nullptr, sentinel_out.data());
  EXPECT_EQ(sentinel_out, Frame(4, 4));
  s.Update(0.0, sentinel_in.data(), nullptr);
  module.update(nullptr, 0.0, sentinel_in.data(), sentinel_out.data());
}

TEST_F(Frei0rTest, EveryThreadCountRendersTheSameFrame) {
  // Tall enough for several bands of rows.
  const Frame in = Pattern(200, 300, 8);
  const auto with = [&](double threads, double distance) {
    return Render(in, 0.5, [&](const Instance& s) {
      s.SetReal(frei0r_test::kThreads, threads);
      s.SetReal(frei0r_test::kDistance, distance);
      s.SetReal(frei0r_test::kDirection, 180);
      s.SetReal(frei0r_test::kSpeed, 10);
    });
  };
  EXPECT_EQ(with(1, 2), ModelShift(in, 0, 7, "repeat"));
  for (double threads : {0.0, 2.0, 3.0, 64.0}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(with(threads, 2), ModelShift(in, 0, 7, "repeat"));
    EXPECT_EQ(with(threads, 2.37), with(1, 2.37));
  }
}

// The host plug-in's 8-bit smart render of the same frame, through the headless host.
Frame HostPluginRender(const Frame& in, const headless::ParamValues& values, int32_t time,
                       uint32_t time_scale) {
  headless::Host host(TIDEWARP_PLUGIN_PATH);
  host.Start();
  headless::Image input(headless::Depth::k8, in.width, in.height);
  headless::Image output(headless::Depth::k8, in.width, in.height);
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const uint8_t* p = in.Pixel(x, y);
      input.At<PF_Pixel>(x, y) = PF_Pixel{p[3], p[0], p[1], p[2]};
    }
  }
  headless::RenderJob job;
  job.input = &input;
  job.output = &output;
  job.params = values;
  job.current_time = time;
  job.time_scale = time_scale;
  const headless::SmartResult result = host.RenderSmart(job);
  EXPECT_EQ(result.render, PF_Err_NONE);
  Frame out(in.width, in.height);
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const PF_Pixel& p = output.At<PF_Pixel>(x, y);
      const uint8_t rgba[4] = {p.red, p.green, p.blue, p.alpha};
      std::memcpy(out.Pixel(x, y), rgba, 4);
    }
  }
  return out;
}

TEST_F(Frei0rTest, RendersWhatTheHostPluginRendersAtEightBits) {
  struct Case {
    int w, h;
    double distance, direction, speed;
    const char* tiling;
    int32_t tiling_value;
    int frame;
    uint32_t rate_num, rate_den;  // frames per second
  } cases[] = {
      {33, 20, 3.5, 135, 0, "mirror", Mirror, 0, 24, 1},
      {33, 20, 0.3, 30, -45.5, "off", Off, 7, 30000, 1001},
      {1, 9, 1.25, 200, 120, "slide", Slide, 5, 30000, 1001},
      {17, 1, -12.75, 300, 33.3, "repeat", Repeat, 11, 24, 1},
      {40, 30, 2, 0, 75, "mirror", Mirror, 9, 24000, 1001},
      {16, 16, 0, 90, 120, "off", Off, 3, 24, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tiling) + " frame " + std::to_string(c.frame));
    const Frame in = Pattern(c.w, c.h, c.frame + 40);
    // ffmpeg's time: pts x time base (the frame duration) x 1000.
    const double ms = c.frame * (static_cast<double>(c.rate_den) / c.rate_num) * 1000;
    const Frame ours = Render(in, ms, [&](const Instance& s) {
      s.SetReal(frei0r_test::kDistance, c.distance);
      s.SetReal(frei0r_test::kDirection, c.direction);
      s.SetReal(frei0r_test::kSpeed, c.speed);
      s.SetTiling(c.tiling);
      s.Set(frei0r_test::kMilliseconds, 1);
    });
    headless::ParamValues values;
    values.distance = c.distance;
    values.direction = static_cast<PF_Fixed>(std::round(c.direction * 65536.0));
    values.speed = c.speed;
    values.tiling = c.tiling_value;
    const Frame theirs =
        HostPluginRender(in, values, c.frame * static_cast<int32_t>(c.rate_den), c.rate_num);
    EXPECT_EQ(ours, theirs) << frei0r_test::FirstDifference(ours, theirs);
  }
}

}  // namespace
