// The OpenFX plug-in loaded from its bundle by our test host: every action's results
// against the API's rules, the pixels at the three depths against the independent model,
// and the failure paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model.h"
#include "param_table.h"
#include "pictures.h"
#include "session.h"
#include "test_host.h"

namespace ofx_test {
namespace {

constexpr int kW = 13, kH = 9;  // odd sides: no mode hides a wrong period
const OfxRectD kRod{0, 0, kW, kH};

const char* const kDepths[] = {"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"};

OfxRectI PixelBounds(double scale) {
  return OfxRectI{0, 0, static_cast<int>(std::ceil(kW * scale)),
                  static_cast<int>(std::ceil(kH * scale))};
}

TEST(OfxLoad, BundleLayoutAndPluginRecord) {
  TestHost host;
  ASSERT_TRUE(host.Load(BundleFolder())) << host.error;
  const OfxPlugin* p = host.plugin();
  EXPECT_STREQ(p->pluginApi, "OfxImageEffectPluginAPI");
  EXPECT_EQ(p->apiVersion, 1);
  EXPECT_STREQ(p->pluginIdentifier, "com.qz.tidewarp");
  EXPECT_EQ(p->pluginVersionMajor, 1u);
  EXPECT_EQ(p->pluginVersionMinor, 0u);
  // The identifier is plain ASCII without white space, as the API asks.
  for (const char* c = p->pluginIdentifier; *c != '\0'; ++c) {
    EXPECT_TRUE(*c > ' ' && *c < 127) << p->pluginIdentifier;
  }
  EXPECT_EQ(host.LoadAction(), kOfxStatOK);
  // Actions it does not handle take the default, whatever their handle; one it handles
  // fails without a handle to act on.
  for (const char* action : {"OfxActionPurgeCaches", "OfxActionSyncPrivateData",
                             "OfxImageEffectActionGetTimeDomain", "SomeFutureAction"}) {
    EXPECT_EQ(host.Call(action, nullptr, nullptr, nullptr), kOfxStatReplyDefault) << action;
  }
  EXPECT_EQ(host.Call("OfxActionDescribe", nullptr, nullptr, nullptr), kOfxStatFailed);
  EXPECT_EQ(host.Unload(), kOfxStatOK);
}

TEST(OfxDescribe, PluginProperties) {
  TestHost host;
  ASSERT_TRUE(host.Load(BundleFolder())) << host.error;
  ASSERT_EQ(host.LoadAction(), kOfxStatOK);
  ASSERT_EQ(host.Describe(), kOfxStatOK);
  const PropertySet& d = host.descriptor().props;
  EXPECT_EQ(d.GetString("OfxPropLabel"), "QZ Tidewarp");
  EXPECT_EQ(d.GetString("OfxImageEffectPluginPropGrouping"), "QZ Motion");
  EXPECT_EQ(d.props.at("OfxPropVersion").ints, (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(
      d.props.at("OfxImageEffectPropSupportedContexts").strings,
      (std::vector<std::string>{"OfxImageEffectContextFilter", "OfxImageEffectContextGeneral"}));
  EXPECT_EQ(d.props.at("OfxImageEffectPropSupportedPixelDepths").strings,
            (std::vector<std::string>{"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"}));
  EXPECT_EQ(d.GetString("OfxImageEffectPluginRenderThreadSafety"), "OfxImageEffectRenderFullySafe");
  EXPECT_EQ(d.GetInt("OfxImageEffectPropSupportsTiles"), 1);
  EXPECT_EQ(d.GetInt("OfxImageEffectPropSupportsMultiResolution"), 1);
  EXPECT_EQ(d.GetInt("OfxImageEffectPropTemporalClipAccess"), 0);
  EXPECT_EQ(d.GetInt("OfxImageEffectPluginPropHostFrameThreading"), 0);
  EXPECT_EQ(d.GetInt("OfxImageEffectPropMultipleClipDepths"), 0);
  // Every property the plug-in set exists under the name the reference gives it.
  EXPECT_TRUE(host.unknown_sets.empty()) << host.unknown_sets.front();
}

TEST(OfxDescribe, ClipsAndParametersInEachContext) {
  for (const char* context : {"OfxImageEffectContextFilter", "OfxImageEffectContextGeneral"}) {
    SCOPED_TRACE(context);
    TestHost host;
    ASSERT_TRUE(host.Load(BundleFolder())) << host.error;
    ASSERT_EQ(host.LoadAction(), kOfxStatOK);
    ASSERT_EQ(host.Describe(), kOfxStatOK);
    ASSERT_EQ(host.DescribeInContext(context), kOfxStatOK);
    Effect& c = *host.context_descriptor();
    ASSERT_EQ(c.clips.size(), 2u);
    for (const char* clip : {"Source", "Output"}) {
      ASSERT_EQ(c.clips.count(clip), 1u) << clip;
      EXPECT_EQ(c.clips.at(clip)->props.props.at("OfxImageEffectPropSupportedComponents").strings,
                (std::vector<std::string>{"OfxImageComponentRGBA"}));
    }
    EXPECT_EQ(c.clips.at("Source")->props.GetInt("OfxImageClipPropOptional"), 0);
    EXPECT_EQ(c.params.order,
              (std::vector<std::string>{"Distance", "Direction", "Speed", "Tiling"}));
    // From the table the host plug-in declares its controls from.
    struct Slider {
      const char* name;
      const params::FloatSlider& table;
    };
    for (const Slider& s :
         {Slider{"Distance", params::kDistance}, Slider{"Speed", params::kSpeed}}) {
      const PropertySet& p = c.params.params.at(s.name)->props;
      EXPECT_EQ(p.GetString("OfxParamPropType"), "OfxParamTypeDouble");
      EXPECT_EQ(p.GetString("OfxParamPropDoubleType"), "OfxParamDoubleTypePlain");
      EXPECT_EQ(p.GetDouble("OfxParamPropDefault"), s.table.dephault);
      EXPECT_EQ(p.GetDouble("OfxParamPropMin"), s.table.valid_min);
      EXPECT_EQ(p.GetDouble("OfxParamPropMax"), s.table.valid_max);
      EXPECT_EQ(p.GetDouble("OfxParamPropDisplayMin"), s.table.slider_min);
      EXPECT_EQ(p.GetDouble("OfxParamPropDisplayMax"), s.table.slider_max);
      EXPECT_EQ(p.GetInt("OfxParamPropDigits"), s.table.precision);
    }
    const PropertySet& dir = c.params.params.at("Direction")->props;
    EXPECT_EQ(dir.GetString("OfxParamPropDoubleType"), "OfxParamDoubleTypeAngle");
    EXPECT_EQ(dir.GetDouble("OfxParamPropDefault"), 90.0);
    const PropertySet& tiling = c.params.params.at("Tiling")->props;
    EXPECT_EQ(tiling.GetString("OfxParamPropType"), "OfxParamTypeChoice");
    EXPECT_EQ(tiling.props.at("OfxParamPropChoiceOption").strings,
              (std::vector<std::string>{"Off", "Repeat", "Mirror", "Slide"}));
    EXPECT_EQ(tiling.GetInt("OfxParamPropDefault"), 1);  // Repeat
    EXPECT_EQ(c.props.props.at("OfxImageEffectPropClipPreferencesSlaveParam").strings,
              (std::vector<std::string>{"Speed"}));
    EXPECT_TRUE(host.unknown_sets.empty()) << host.unknown_sets.front();
  }
}

// The instance actions' results: clip preferences, both regions and identity.
TEST(OfxActions, RegionsPreferencesAndIdentity) {
  struct Case {
    const char* what;
    double distance, speed, scale;
    int tiling;
    bool identity;
    int frame_varying;
  };
  const Case cases[] = {
      {"still at the defaults", 0, 0, 1, 1, true, 0},
      {"moved 3 px", 3, 0, 1, 1, false, 0},
      {"half a pixel left: no whole shift, but a fraction", -0.5, 0, 1, 1, false, 0},
      {"moving, but at time 0", 0, 5, 1, 1, true, 1},
      {"a whole period of Repeat", kW, 0, 1, 1, true, 0},
      {"a whole period, but Off", kW, 0, 1, 0, false, 0},
      {"below the snap at half resolution", 0.0002, 0, 0.5, 1, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    scene.distance = c.distance;
    scene.speed = c.speed;
    scene.scale = c.scale;
    scene.tiling = c.tiling;
    Session session(scene);
    ASSERT_TRUE(session.ok());
    Statuses st;
    const Picture src = RandomPicture(PixelBounds(c.scale), scene.depth, 1);
    session.Render(scene, src, kRod, &st);
    EXPECT_EQ(st.clip_preferences, kOfxStatOK);
    EXPECT_EQ(st.frame_varying, c.frame_varying);
    EXPECT_EQ(st.rod, kOfxStatOK);
    EXPECT_EQ(st.rod_value, (std::vector<double>{0, 0, kW, kH}));
    EXPECT_EQ(st.roi, kOfxStatOK);
    EXPECT_EQ(st.roi_value, (std::vector<double>{0, 0, kW, kH}));
    EXPECT_EQ(st.identity, c.identity ? kOfxStatOK : kOfxStatReplyDefault);
    EXPECT_EQ(st.identity_clip, c.identity ? "Source" : "");
    EXPECT_TRUE(AllowedStatus("OfxImageEffectActionBeginSequenceRender", st.begin));
    EXPECT_TRUE(AllowedStatus("OfxImageEffectActionEndSequenceRender", st.end));
    ASSERT_EQ(st.renders.size(), 1u);
    EXPECT_EQ(st.renders[0], kOfxStatOK);
    EXPECT_EQ(session.host().ledger.images_out, 0);
    EXPECT_EQ(session.host().ledger.memory_out, 0);
    EXPECT_EQ(session.host().ledger.locks_out, 0);
  }
}

// Direction 0 moves the picture up on screen, although OpenFX's rows run bottom to top:
// worked by hand on one column whose rows, top to bottom, are 10, 20, 30, 40.
TEST(OfxPixels, DirectionZeroMovesUpOnScreen) {
  for (bool top_down : {false, true}) {
    Scene scene;
    scene.distance = 1;
    scene.direction = 0;
    scene.tiling = 0;
    scene.top_down_storage = top_down;
    Session session(scene);
    ASSERT_TRUE(session.ok());
    Picture src = Picture::Make(OfxRectI{0, 0, 1, 4}, scene.depth, top_down);
    const int screen[4] = {10, 20, 30, 40};  // top to bottom: y = 3, 2, 1, 0
    for (int r = 0; r < 4; ++r) {
      for (int c = 0; c < 4; ++c) src.SetChannel(0, 3 - r, c, c == 3 ? 255 : screen[r]);
    }
    const Picture out = session.Render(scene, src, OfxRectD{0, 0, 1, 4});
    const int expected[4] = {20, 30, 40, 0};
    for (int r = 0; r < 4; ++r) {
      EXPECT_EQ(out.Channel(0, 3 - r, 0), expected[r]) << "screen row " << r;
      EXPECT_EQ(out.Channel(0, 3 - r, 3), expected[r] == 0 ? 0 : 255) << "screen row " << r;
    }
  }
}

// The pixels at each depth, straight and premultiplied, against the model.
TEST(OfxPixels, AgainstTheModel) {
  struct Case {
    const char* what;
    double distance, direction;
    int tiling;
    double scale;
  };
  const Case cases[] = {
      {"whole, up, Repeat", 2, 0, 1, 1},
      {"whole, lower left, Mirror", 5 * std::sqrt(2.0), 225, 2, 1},
      {"whole, right, Off", 4, 90, 0, 1},
      {"whole, down, Slide", 3, 180, 3, 1},
      {"half, right, Repeat", 0.5, 90, 1, 1},
      {"one and a half, down, Mirror", 1.5, 180, 2, 1},
      {"half both ways, Off", 2.5 * std::sqrt(2.0), 45, 0, 1},
      {"half-resolution: 1 px is half a pixel, left, Slide", 1, 270, 3, 0.5},
      {"half-resolution: 4 px up, Repeat", 4, 0, 1, 0.5},
  };
  for (const char* depth : kDepths) {
    for (const char* premult : {"OfxImageAlphaUnPremultiplied", "OfxImageAlphaPremultiplied"}) {
      for (const Case& c : cases) {
        for (bool top_down : {false, true}) {
          SCOPED_TRACE(std::string(depth) + ", " + premult + ", " + c.what +
                       (top_down ? ", top-down storage" : ""));
          Scene scene;
          scene.depth = depth;
          scene.premultiplication = premult;
          scene.distance = c.distance;
          scene.direction = c.direction;
          scene.tiling = c.tiling;
          scene.scale = c.scale;
          scene.top_down_storage = top_down;
          Session session(scene);
          ASSERT_TRUE(session.ok());
          const bool pre = std::strcmp(premult, "OfxImageAlphaPremultiplied") == 0;
          const ofx_model::Shift shift = ofx_model::ShiftOf(c.distance, c.direction, 0, 0, c.scale);
          // A seed whose pixels meet no rounding tie in the model.
          Picture src, expected;
          for (uint32_t seed = 1;; ++seed) {
            ASSERT_LT(seed, 200u) << "no tie-free picture";
            const Picture straight =
                RandomPicture(PixelBounds(c.scale), depth, seed, true, top_down);
            src = pre ? ofx_model::Premultiplied(straight) : straight;
            ofx_model::Ties ties;
            const Picture moved = ofx_model::Apply(pre ? ofx_model::Unpremultiplied(src) : src,
                                                   shift, c.tiling, &ties);
            if (ties.count != 0) continue;
            expected = pre ? ofx_model::Premultiplied(moved) : moved;
            break;
          }
          src.premultiplication = premult;
          Statuses st;
          const Picture out = session.Render(scene, src, kRod, &st);
          ASSERT_EQ(st.renders.at(0), kOfxStatOK);
          EXPECT_TRUE(SamePixels(out, expected)) << FirstDifference(out, expected);
        }
      }
    }
  }
}

// A source image that covers only part of its region of definition, as a host may give it:
// the rest of the region is transparent black, each row of the image lies at its y and each
// pixel at its x. Expected: the model on the whole region holding the image where it lies.
TEST(OfxPixels, ASourceCoveringPartOfItsRegionLiesWhereItsBoundsSay) {
  const OfxRectI part{2, 3, 11, 7};  // within 0..13 x 0..9, no side on the region's
  struct Case {
    const char* what;
    double distance, direction;
    int tiling;
  };
  const Case cases[] = {
      {"whole, down, Repeat", 2, 180, 1},
      {"whole, up and left, Off", std::sqrt(2.0), 315, 0},
      {"one and a half, up, Mirror", 1.5, 0, 2},
      {"half, right, Slide", 0.5, 90, 3},
  };
  for (const char* depth : kDepths) {
    for (const Case& c : cases) {
      for (bool top_down : {false, true}) {
        SCOPED_TRACE(std::string(depth) + ", " + c.what + (top_down ? ", top-down storage" : ""));
        Scene scene;
        scene.depth = depth;
        scene.distance = c.distance;
        scene.direction = c.direction;
        scene.tiling = c.tiling;
        scene.top_down_storage = top_down;
        Session session(scene);
        ASSERT_TRUE(session.ok());
        Picture src, expected;
        for (uint32_t seed = 1;; ++seed) {
          ASSERT_LT(seed, 200u) << "no tie-free picture";
          src = RandomPicture(part, depth, seed, true, top_down);
          Picture region = Picture::Make(PixelBounds(1), depth, top_down);
          for (int y = part.y1; y < part.y2; ++y) {
            for (int x = part.x1; x < part.x2; ++x) {
              for (int ch = 0; ch < 4; ++ch) region.SetChannel(x, y, ch, src.Channel(x, y, ch));
            }
          }
          ofx_model::Ties ties;
          expected = ofx_model::Apply(region, ofx_model::ShiftOf(c.distance, c.direction, 0, 0, 1),
                                      c.tiling, &ties);
          if (ties.count == 0) break;
        }
        Statuses st;
        const Picture out = session.Render(scene, src, kRod, &st);
        ASSERT_EQ(st.renders.at(0), kOfxStatOK);
        EXPECT_TRUE(SamePixels(out, expected)) << FirstDifference(out, expected);
      }
    }
  }
}

// Tiles: any split of the frame into render windows gives the pixels of one whole render;
// a window beyond the region of definition is transparent there.
TEST(OfxPixels, TilesRenderTheSamePixels) {
  for (const char* depth : kDepths) {
    SCOPED_TRACE(depth);
    Scene scene;
    scene.depth = depth;
    scene.distance = 3.7;
    scene.direction = 123;
    scene.tiling = 2;
    const Picture src = RandomPicture(PixelBounds(1), depth, 7);
    Picture whole;
    {
      Session session(scene);
      ASSERT_TRUE(session.ok());
      whole = session.Render(scene, src, kRod);
    }
    const std::vector<std::vector<OfxRectI>> splits = {
        {{0, 0, 6, 4}, {6, 0, 13, 4}, {0, 4, 6, 9}, {6, 4, 13, 9}},
        {{0, 0, 13, 1}, {0, 1, 13, 8}, {0, 8, 13, 9}},
        {{0, 0, 1, 9}, {1, 0, 12, 9}, {12, 0, 13, 9}},
        {{-5, -5, 7, 20}, {7, -5, 40, 20}},  // beyond the image: clipped to it
    };
    for (const std::vector<OfxRectI>& windows : splits) {
      scene.windows = windows;
      Session session(scene);
      ASSERT_TRUE(session.ok());
      Statuses st;
      const Picture tiled = session.Render(scene, src, kRod, &st);
      for (OfxStatus s : st.renders) EXPECT_EQ(s, kOfxStatOK);
      EXPECT_TRUE(SamePixels(tiled, whole)) << FirstDifference(tiled, whole);
    }
  }
}

// Time is in frames: Speed (per second) moves by frame / rate seconds of it, the rate the
// host's; without one, 24 frames a second.
TEST(OfxPixels, FrameRates) {
  const double ntsc = 30000.0 / 1001.0;
  struct Case {
    const char* what;
    double rate, speed, time;
    int expected_dx;
    double instance_rate = -1, output_rate = -1, source_rate = -1;
  };
  const Case cases[] = {
      {"24 fps, frame 3 at 24 px/s", 24, 24, 3, 3},
      {"30000/1001 fps, frame 5 at 2 px a frame", ntsc, 2 * ntsc, 5, 10},
      {"29.97 as typed, frame 4 at 29.97 px/s", 29.97, 29.97, 4, 4},
      {"no rate from the host: 24", 0, 48, 2, 4},
      {"the instance's (the project's) rate before the clips'", 0, 30, 3, 3, 30, 25, 25},
      {"the output clip's when the instance has none", 0, 25, 2, 2, 0, 25, 50},
      {"the source clip's when only it has one", 0, 50, 4, 4, 0, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    scene.speed = c.speed;
    scene.time = c.time;
    scene.frame_rate = c.rate;
    scene.rates[0] = c.instance_rate;
    scene.rates[1] = c.output_rate;
    scene.rates[2] = c.source_rate;
    scene.direction = 90;
    Session session(scene);
    ASSERT_TRUE(session.ok());
    const Picture src = RandomPicture(PixelBounds(1), scene.depth, 3);
    Statuses st;
    const Picture out = session.Render(scene, src, kRod, &st);
    EXPECT_EQ(st.frame_varying, 1);
    const Picture expected = ofx_model::Apply(src, ofx_model::Shift{double(c.expected_dx), 0}, 1);
    EXPECT_TRUE(SamePixels(out, expected)) << FirstDifference(out, expected);
  }
}

// An output image larger than the region of definition: the pixels beyond the region are
// transparent black (even though Repeat would tile them), those inside as usual.
TEST(OfxPixels, BeyondTheRegionOfDefinitionIsTransparent) {
  for (const char* depth : kDepths) {
    SCOPED_TRACE(depth);
    Scene scene;
    scene.depth = depth;
    scene.distance = 2;
    scene.direction = 90;
    scene.tiling = 1;
    scene.output_margin = 3;
    Session session(scene);
    ASSERT_TRUE(session.ok());
    const Picture src = RandomPicture(PixelBounds(1), depth, 4);
    const Picture out = session.Render(scene, src, kRod);
    const Picture inside = ofx_model::Apply(src, ofx_model::Shift{2, 0}, 1);
    for (int y = -3; y < kH + 3; ++y) {
      for (int x = -3; x < kW + 3; ++x) {
        const bool in = x >= 0 && x < kW && y >= 0 && y < kH;
        for (int c = 0; c < 4; ++c) {
          ASSERT_EQ(out.Channel(x, y, c), in ? inside.Channel(x, y, c) : 0.0)
              << "(" << x << ", " << y << ") channel " << c;
        }
      }
    }
  }
}

// Each failure is reported as the API asks, and nothing the plug-in took is left held.
TEST(OfxFailures, ReportedAsTheApiAsks) {
  {
    // Without the parameter suite the effect cannot describe itself.
    TestHost host;
    host.missing_suites = {"OfxParameterSuite"};
    ASSERT_TRUE(host.Load(BundleFolder())) << host.error;
    EXPECT_EQ(host.LoadAction(), kOfxStatOK);
    EXPECT_EQ(host.Describe(), kOfxStatErrMissingHostFeature);
  }
  struct Case {
    const char* what;
    const char* depth;       // of the images
    const char* components;  // of the images
    bool source;             // the host has a source image
    OfxStatus expected;
    bool cleared;  // the output is transparent black
  };
  const Case cases[] = {
      {"half floats", "OfxBitDepthHalf", "OfxImageComponentRGBA", true, kOfxStatFailed, false},
      {"alpha only", "OfxBitDepthByte", "OfxImageComponentAlpha", true, kOfxStatFailed, false},
      {"RGB", "OfxBitDepthFloat", "OfxImageComponentRGB", true, kOfxStatFailed, false},
      {"no source image", "OfxBitDepthByte", "OfxImageComponentRGBA", false, kOfxStatOK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene;
    scene.depth = std::strcmp(c.depth, "OfxBitDepthHalf") == 0 ? "OfxBitDepthFloat" : c.depth;
    scene.distance = 2.5;
    Session session(scene);
    ASSERT_TRUE(session.ok());
    Effect* e = session.instance();
    for (Clip* clip : {e->Source(), e->Output()}) {
      clip->props.String("OfxImageEffectPropComponents", {c.components});
    }
    e->Source()->has_picture = c.source;
    Picture src = RandomPicture(PixelBounds(1), scene.depth, 2);
    src.depth = c.depth;
    Statuses st;
    // The output image claims the depth too.
    TestHost& host = session.host();
    const Picture out = [&] {
      Picture p = session.Render(scene, src, kRod, &st);
      return p;
    }();
    (void)out;
    ASSERT_EQ(st.renders.size(), 1u);
    EXPECT_EQ(st.renders[0], c.expected);
    if (c.expected != kOfxStatOK) {
      EXPECT_FALSE(host.messages.empty());
    }
    if (c.cleared) {
      Picture black = Picture::Make(PixelBounds(1), scene.depth);
      EXPECT_TRUE(SamePixels(e->Output()->picture, black));
    }
    EXPECT_EQ(host.ledger.images_out, 0);
    EXPECT_EQ(host.ledger.memory_out, 0);
  }
  {
    // The host has no memory for the source: the render ends so, holding nothing.
    Scene scene;
    scene.distance = 1.5;
    Session session(scene);
    ASSERT_TRUE(session.ok());
    session.host().source_fetch_status = kOfxStatErrMemory;
    Statuses st;
    session.Render(scene, RandomPicture(PixelBounds(1), scene.depth, 2), kRod, &st);
    EXPECT_EQ(st.renders.at(0), kOfxStatErrMemory);
    EXPECT_EQ(session.host().ledger.images_out, 0);
  }
}

// Every suite call of a whole session made to fail in turn: each action answers with a
// status the API allows for it, never crashes, and leaves no image, memory or lock held.
TEST(OfxFailures, EverySuiteCallFailingInTurn) {
  int64_t points = 0;
  for (int64_t n = 1;; ++n) {
    TestHost host;
    ASSERT_TRUE(host.Load(BundleFolder())) << host.error;
    host.FailAt(n);
    const OfxStatus load = host.LoadAction();
    EXPECT_TRUE(AllowedStatus("OfxActionLoad", load));
    const OfxStatus describe = host.Describe();
    EXPECT_TRUE(AllowedStatus("OfxActionDescribe", describe)) << n;
    bool rendered = false;
    if (describe == kOfxStatOK) {
      const OfxStatus in_context = host.DescribeInContext("OfxImageEffectContextFilter");
      EXPECT_TRUE(AllowedStatus("OfxImageEffectActionDescribeInContext", in_context)) << n;
      if (in_context == kOfxStatOK) {
        OfxStatus created = kOfxStatFailed;
        Effect* e = host.CreateInstance("OfxBitDepthShort", &created);
        EXPECT_TRUE(AllowedStatus("OfxActionCreateInstance", created)) << n;
        if (created == kOfxStatOK) {
          // Render through the session's steps on this host.
          Scene scene;
          scene.depth = "OfxBitDepthShort";
          scene.distance = 2.5;
          scene.direction = 30;
          TestHost::SetValue(e, "Distance", scene.distance);
          e->Source()->picture = RandomPicture(PixelBounds(1), scene.depth, 5);
          e->Source()->rod = kRod;
          e->Output()->rod = kRod;
          e->Output()->picture = Picture::Make(PixelBounds(1), scene.depth);
          PropertySet in;
          in.Double("OfxPropTime", {0.0});
          in.String("OfxImageEffectPropFieldToRender", {"OfxFieldNone"});
          in.Int("OfxImageEffectPropRenderWindow", {0, 0, kW, kH}, 4);
          in.Double("OfxImageEffectPropRenderScale", {1, 1}, 2);
          PropertySet identity_out;
          identity_out.String("OfxPropName", {""});
          identity_out.Double("OfxPropTime", {0.0});
          EXPECT_TRUE(AllowedStatus(
              "OfxImageEffectActionIsIdentity",
              host.Call("OfxImageEffectActionIsIdentity", e->Handle(), &in, &identity_out)));
          const OfxStatus render =
              host.Call("OfxImageEffectActionRender", e->Handle(), &in, nullptr);
          EXPECT_TRUE(AllowedStatus("OfxImageEffectActionRender", render)) << n << ": " << render;
          rendered = true;
          EXPECT_EQ(host.ledger.images_out, 0) << n;
          EXPECT_EQ(host.ledger.memory_out, 0) << n;
          EXPECT_EQ(host.ledger.locks_out, 0) << n;
        }
        EXPECT_TRUE(AllowedStatus("OfxActionDestroyInstance", host.DestroyInstance(e)));
      }
    }
    host.Unload();
    if (!host.faulted()) {
      EXPECT_TRUE(rendered) << "the session without a fault did not render";
      break;
    }
    ++points;
  }
  std::printf("fault sweep: OpenFX plug-in: %lld fault points, each with a balanced ledger\n",
              static_cast<long long>(points));
  EXPECT_GT(points, 20);
}

// Without the host's multi-thread suite, or when it cannot start threads, rows run on the
// caller's thread with the same pixels.
TEST(OfxThreads, SamePixelsWithAndWithoutTheHostsThreads) {
  Scene scene;
  scene.depth = "OfxBitDepthFloat";
  scene.distance = 6.3;
  scene.direction = 200;
  const OfxRectD rod{0, 0, 300, 200};
  const Picture src = RandomPicture(OfxRectI{0, 0, 300, 200}, scene.depth, 9);
  Picture threaded, alone;
  {
    Session session(scene);
    ASSERT_TRUE(session.ok());
    threaded = session.Render(scene, src, rod);
    EXPECT_GT(session.host().ledger.threads_run, 0);
  }
  {
    Session session(scene);
    ASSERT_TRUE(session.ok());
    session.host().missing_suites = {"OfxMultiThreadSuite"};
    alone = session.Render(scene, src, rod);
    EXPECT_EQ(session.host().ledger.threads_run, 0);
  }
  EXPECT_TRUE(SamePixels(threaded, alone)) << FirstDifference(threaded, alone);
  {
    Session session(scene);
    ASSERT_TRUE(session.ok());
    session.host().threads_fail = true;
    const Picture refused = session.Render(scene, src, rod);
    EXPECT_TRUE(SamePixels(refused, alone)) << FirstDifference(refused, alone);
  }
}

}  // namespace
}  // namespace ofx_test
