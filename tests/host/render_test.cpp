// The classic and smart render commands: what they ask of the host, what they render,
// and what they give back on every path.
#include <cstring>

#include "module_fixture.h"

namespace {

using headless::Depth;
using headless::Fault;
using headless::HostCall;
using headless::Image;
using headless::RenderJob;
using module_test::ModuleTest;
using module_test::Values;

// Scaled layer size and the clipping of the request, read off the pre-render output.
TEST_F(ModuleTest, SmartPreRenderScalesTheLayerAndClipsTheRequest) {
  struct Case {
    int32_t width, height;
    PF_RationalScale dx, dy;
    PF_LRect request;
    PF_LRect result, max_result;
  } cases[] = {
      {1921, 1080, {1, 2}, {1, 2}, {0, 0, 5000, 5000}, {0, 0, 961, 540}, {0, 0, 961, 540}},
      {1920, 3, {1, 2}, {1, 2}, {0, 0, 5000, 5000}, {0, 0, 960, 2}, {0, 0, 960, 2}},
      {5, 1, {1, 4}, {1, 4}, {0, 0, 5000, 5000}, {0, 0, 1, 1}, {0, 0, 1, 1}},
      {0, 10, {1, 1}, {1, 1}, {0, 0, 5000, 5000}, {0, 0, 1, 10}, {0, 0, 1, 10}},
      {100, 100, {1, 0}, {1, 0}, {0, 0, 5000, 5000}, {0, 0, 100, 100}, {0, 0, 100, 100}},
      {100, 100, {-1, 1}, {3, 1}, {0, 0, 5000, 5000}, {0, 0, 1, 300}, {0, 0, 1, 300}},
      {1920, 1080, {1, 2}, {1, 2}, {-20, -10, 5000, 5000}, {0, 0, 960, 540}, {0, 0, 960, 540}},
      {1920, 1080, {1, 2}, {1, 2}, {100, 50, 300, 200}, {100, 50, 300, 200}, {0, 0, 960, 540}},
      // Wholly right of the layer: not normalised, right stays left of left.
      {1920, 1080, {1, 2}, {1, 2}, {1000, 0, 1200, 540}, {1000, 0, 960, 540}, {0, 0, 960, 540}},
      // The denominator is unsigned. 100 / 4294967295 + 0.5 = 0.50000002 truncates to 0,
      // raised to 1 (read as signed it would be -1, counted as 1, and keep 100).
      {100, 100, {1, 0xFFFFFFFF}, {1, 0xFFFFFFFF}, {0, 0, 5000, 5000}, {0, 0, 1, 1}, {0, 0, 1, 1}},
      // 2^30 / 2^31 is 1/2: 40 / 2 + 0.5 = 20.5 truncates to 20.
      {40,
       10,
       {0x40000000, 0x80000000},
       {1, 1},
       {0, 0, 5000, 5000},
       {0, 0, 20, 10},
       {0, 0, 20, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.width << "x" << c.height << " at " << c.dx.num << "/" << c.dx.den
                 << " request " << c.request.left << "," << c.request.top << "," << c.request.right
                 << "," << c.request.bottom);
    host.ClearRecords();
    Image out(Depth::k8, 1, 1);
    RenderJob job;
    job.output = &out;
    job.layer_width = c.width;
    job.layer_height = c.height;
    job.downsample_x = c.dx;
    job.downsample_y = c.dy;
    job.request = c.request;
    job.field = 2;
    job.channel_mask = 0x0F;
    job.preserve_rgb_of_zero_alpha = true;
    const headless::SmartResult r = host.RenderSmart(job);
    EXPECT_EQ(r.pre_render, PF_Err_NONE);
    const PF_PreRenderOutput& o = r.pre_render_output;
    EXPECT_EQ(o.result_rect.left, c.result.left);
    EXPECT_EQ(o.result_rect.top, c.result.top);
    EXPECT_EQ(o.result_rect.right, c.result.right);
    EXPECT_EQ(o.result_rect.bottom, c.result.bottom);
    EXPECT_EQ(o.max_result_rect.right, c.max_result.right);
    EXPECT_EQ(o.max_result_rect.bottom, c.max_result.bottom);
    EXPECT_EQ(o.max_result_rect.left, 0);
    EXPECT_EQ(o.max_result_rect.top, 0);
    EXPECT_FALSE(o.solid);
    // The whole layer is asked for as input, with the rest of the request carried over.
    const PF_RenderRequest& in = r.input_request;
    EXPECT_EQ(in.rect.left, 0);
    EXPECT_EQ(in.rect.top, 0);
    EXPECT_EQ(in.rect.right, c.max_result.right);
    EXPECT_EQ(in.rect.bottom, c.max_result.bottom);
    EXPECT_EQ(in.field, 2);
    EXPECT_EQ(in.channel_mask, 0x0F);
    EXPECT_TRUE(in.preserve_rgb_of_zero_alpha);
    ExpectBalanced();
  }
}

TEST_F(ModuleTest, EveryCheckoutUsesATimeStepOfAtLeastOne) {
  for (int32_t step : {0, -3, 1, 5}) {
    SCOPED_TRACE(step);
    host.ClearRecords();
    Image in(Depth::k8, 4, 4), out(Depth::k8, 4, 4);
    RenderJob job;
    job.input = &in;
    job.output = &out;
    job.current_time = 48;
    job.time_step = step;
    job.time_scale = 24;
    const headless::SmartResult r = host.RenderSmart(job);
    EXPECT_EQ(r.render, PF_Err_NONE);
    int checkouts = 0;
    for (const auto& c : host.calls()) {
      if (c.call != HostCall::kCheckoutLayer && c.call != HostCall::kCheckoutParam) continue;
      ++checkouts;
      EXPECT_EQ(c.time_step, step < 1 ? 1 : step);
      EXPECT_EQ(c.what_time, 48);
      EXPECT_EQ(c.time_scale, 24u);
    }
    EXPECT_EQ(checkouts, 5);
  }
}

TEST_F(ModuleTest, SmartRenderChecksInParamsBeforeIteratingAndTheInputAfter) {
  Image in(Depth::k8, 6, 6), out(Depth::k8, 6, 6);
  module_test::FillPattern(in);
  RenderJob job;
  job.input = &in;
  job.output = &out;
  ASSERT_EQ(host.RenderSmart(job).render, PF_Err_NONE);
  std::vector<HostCall> order;
  std::vector<int32_t> param_order;
  for (const auto& c : host.calls()) {
    if (c.call == HostCall::kCheckoutParam) param_order.push_back(c.index);
    if (c.call == HostCall::kCheckinParam || c.call == HostCall::kIterate ||
        c.call == HostCall::kCheckinLayerPixels || c.call == HostCall::kCheckoutLayerPixels ||
        c.call == HostCall::kCheckoutOutput) {
      if (order.empty() || order.back() != c.call) order.push_back(c.call);
    }
  }
  EXPECT_EQ(param_order, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(CheckedInParams(), (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(order, (std::vector<HostCall>{HostCall::kCheckoutLayerPixels, HostCall::kCheckoutOutput,
                                          HostCall::kCheckinParam, HostCall::kIterate,
                                          HostCall::kCheckinLayerPixels}));
  ExpectBalanced();
}

TEST_F(ModuleTest, SmartRenderFailurePaths) {
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    bool withhold_block;
    PF_Err result;
    enum { kUntouched, kTransparent, kRendered } output;
    std::vector<int32_t> params_checked_in;  // in the order of the check-ins
    bool input_checked_in;
  } cases[] = {
      {"checkout_output fails",
       {Fault{HostCall::kCheckoutOutput, 0, Fault::kError, 71}},
       false,
       71,
       Case::kUntouched,
       {},
       true},
      {"checkout_output gives no image",
       {Fault{HostCall::kCheckoutOutput, 0, Fault::kNoResult}},
       false,
       PF_Err_NONE,
       Case::kUntouched,
       {},
       true},
      {"Direction checkout fails",
       {Fault{HostCall::kCheckoutParam, 1, Fault::kError, 72}},
       false,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       Case::kUntouched,
       {1, 3, 4},
       true},
      {"every parameter checkout fails",
       {Fault{HostCall::kCheckoutParam, 0, Fault::kError, 72},
        Fault{HostCall::kCheckoutParam, 1, Fault::kError, 72},
        Fault{HostCall::kCheckoutParam, 2, Fault::kError, 72},
        Fault{HostCall::kCheckoutParam, 3, Fault::kError, 72}},
       false,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       Case::kUntouched,
       {},
       true},
      {"no pre-render block",
       {},
       true,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       Case::kUntouched,
       {1, 2, 3, 4},
       true},
      {"input checkout fails",
       {Fault{HostCall::kCheckoutLayerPixels, 0, Fault::kError, 73}},
       false,
       PF_Err_NONE,
       Case::kTransparent,
       {1, 2, 3, 4},
       false},
      // The host reports a failure but leaves an image pointer behind: it is not used, and
      // not checked in.
      {"input checkout fails but hands an image over",
       {Fault{HostCall::kCheckoutLayerPixels, 0, Fault::kErrorWithSuite, 73}},
       false,
       PF_Err_NONE,
       Case::kTransparent,
       {1, 2, 3, 4},
       false},
      {"input checkout gives no image",
       {Fault{HostCall::kCheckoutLayerPixels, 0, Fault::kNoResult}},
       false,
       PF_Err_NONE,
       Case::kTransparent,
       {1, 2, 3, 4},
       true},
      {"pre-render checkout fails: nothing of the layer is supplied",
       {Fault{HostCall::kCheckoutLayer, 0, Fault::kError, 74}},
       false,
       PF_Err_NONE,
       Case::kTransparent,
       {1, 2, 3, 4},
       true},
      {"iterate fails",
       {Fault{HostCall::kIterate, 0, Fault::kError, 75}},
       false,
       75,
       Case::kUntouched,
       {1, 2, 3, 4},
       true},
      // The input stays checked out until the iteration ends, and is checked in also
      // when the iteration cannot start.
      {"iterate suite missing",
       {Fault{HostCall::kAcquireSuite, 0, Fault::kNoResult, 0, "PF Iterate8 Suite"}},
       false,
       PF_Err_BAD_CALLBACK_PARAM,
       Case::kUntouched,
       {1, 2, 3, 4},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.ClearFaults();
    host.ClearRecords();
    for (const Fault& f : c.faults) host.AddFault(f);
    Image in(Depth::k8, 8, 5), out(Depth::k8, 8, 5), untouched(Depth::k8, 8, 5);
    module_test::FillPattern(in);
    out.Fill(0x5A);
    untouched.Fill(0x5A);
    RenderJob job;
    job.input = &in;
    job.output = &out;
    job.withhold_pre_render_data = c.withhold_block;
    job.params.distance = 1;
    const headless::SmartResult r = host.RenderSmart(job);
    EXPECT_EQ(r.pre_render, PF_Err_NONE);
    EXPECT_EQ(r.render, c.result);
    EXPECT_TRUE(host.FaultsHit());

    switch (c.output) {
      case Case::kUntouched:
        EXPECT_TRUE(out.SamePixels(untouched));
        break;
      case Case::kTransparent: {
        Image zero(Depth::k8, 8, 5);
        zero.Fill(0);
        EXPECT_TRUE(out.SamePixels(zero));
        break;
      }
      case Case::kRendered:
        break;
    }
    EXPECT_EQ(CheckedInParams(), c.params_checked_in);
    EXPECT_EQ(CountCalls(HostCall::kCheckinLayerPixels), c.input_checked_in ? 1 : 0);
    ExpectBalanced();
  }
}

// Whole frames through both routes against the engine called directly.
struct FrameCase {
  Depth depth;
  headless::ParamValues params;
  int32_t current_time;
  int32_t padding;
  bool bottom_up;
};

class FrameTest : public ModuleTest, public testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTest, ClassicSmartAndEngineAgreeAtAnyThreadCount) {
  const FrameCase& c = GetParam();
  const int32_t w = 37, h = 23;
  Image in(c.depth, w, h, c.padding, c.bottom_up);
  module_test::FillPattern(in, 7);

  RenderJob job;
  job.input = &in;
  job.params = c.params;
  job.current_time = c.current_time;
  Image expected(c.depth, w, h);
  module_test::ReferenceRender(job, w, h, 0, 0, expected);

  for (int threads : {1, 0, 3}) {
    SCOPED_TRACE(threads);
    host.SetThreads(threads);
    Image classic(c.depth, w, h, 8, !c.bottom_up), smart(c.depth, w, h);
    classic.Fill(0x33);
    smart.Fill(0x44);
    job.output = &classic;
    EXPECT_EQ(host.RenderClassic(job), PF_Err_NONE);
    job.output = &smart;
    const headless::SmartResult r = host.RenderSmart(job);
    EXPECT_EQ(r.render, PF_Err_NONE);
    EXPECT_TRUE(classic.SamePixels(expected));
    EXPECT_TRUE(smart.SamePixels(expected));
  }
  ExpectBalanced();
}

std::vector<FrameCase> FrameCases() {
  std::vector<FrameCase> cases;
  const headless::ParamValues shifts[] = {
      Values(0, 90, 0, 2),      Values(5, 90, 0, 1),    Values(2.5, 90, 0, 2), Values(10, 30, 0, 3),
      Values(-7.25, 200, 0, 4), Values(100, 135, 0, 1), Values(3, 45, 12, 3),  Values(9, 300, 0, 0),
  };
  for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat}) {
    int i = 0;
    for (const auto& v : shifts) {
      cases.push_back(FrameCase{d, v, i % 3 == 0 ? 36 : 0, i % 2 ? 12 : 0, i % 4 == 3});
      ++i;
    }
  }
  return cases;
}

std::string FrameName(const testing::TestParamInfo<FrameCase>& info) {
  return std::string(module_test::DepthName(info.param.depth)) + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameTest, testing::ValuesIn(FrameCases()), FrameName);

TEST_F(ModuleTest, SmartRenderOfARegionAtReducedResolution) {
  // Layer 40 x 30 at half resolution: 20 x 15, with a region of it requested.
  for (Depth d : {Depth::k8, Depth::kFloat}) {
    SCOPED_TRACE(module_test::DepthName(d));
    Image in(d, 20, 15);
    module_test::FillPattern(in, 3);
    RenderJob job;
    job.input = &in;
    job.layer_width = 40;
    job.layer_height = 30;
    job.downsample_x = {1, 2};
    job.downsample_y = {1, 2};
    job.params = Values(7, 60, 0, 3);
    job.request = PF_LRect{5, 3, 15, 10};
    Image out(d, 10, 7), expected(d, 10, 7);
    job.output = &out;
    const headless::SmartResult r = host.RenderSmart(job);
    ASSERT_EQ(r.render, PF_Err_NONE);
    module_test::ReferenceRender(job, 20, 15, 5, 3, expected);
    EXPECT_TRUE(out.SamePixels(expected));
  }
}

TEST_F(ModuleTest, ClassicRenderUsesTheInputAsTheLayerAtTheOrigin) {
  // Under Repeat a shift of the input's width reproduces the input from its top-left
  // corner: in an output smaller than the input, and in one of a taller than wide input,
  // every row of which is the layer's.
  struct Case {
    int32_t in_width, in_height, out_width, out_height;
  } cases[] = {{9, 7, 4, 3}, {3, 6, 3, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_width << "x" << c.in_height);
    host.ClearRecords();
    Image in(Depth::k8, c.in_width, c.in_height), out(Depth::k8, c.out_width, c.out_height);
    module_test::FillPattern(in, 5);
    RenderJob job;
    job.input = &in;
    job.output = &out;
    job.params = Values(c.in_width, 90, 0, 2);
    ASSERT_EQ(host.RenderClassic(job), PF_Err_NONE);
    for (int y = 0; y < c.out_height; ++y)
      for (int x = 0; x < c.out_width; ++x)
        EXPECT_EQ(std::memcmp(out.PixelAt(x, y), in.PixelAt(x, y), 4), 0) << x << "," << y;
    EXPECT_EQ(CountCalls(HostCall::kCheckoutParam), 0);
    ExpectBalanced();
  }
}

// A host that has only part of the layer supplies it with a result_rect that does not
// start at the layer's origin. Layer 4 x 3; the host gives columns 1-2 of rows 1-2, so
// the checked-out image's first pixel is layer (1, 1). The rest of the input image holds
// a filler that must not appear.
TEST_F(ModuleTest, SmartRenderReadsAPartialInputAtItsPlaceInTheLayer) {
  const PF_Pixel k11 = {255, 0, 0, 0}, k21 = {255, 200, 100, 50}, k12 = {255, 40, 80, 120},
                 k22 = {255, 60, 20, 200}, kZero = {0, 0, 0, 0};
  struct Case {
    const char* what;
    headless::ParamValues params;
    PF_Pixel expected[3][4];  // rows 0 to 2, columns 0 to 3
  } cases[] = {
      // Distance 1 at 90 deg, Repeat: output (x, y) reads layer ((x - 1) mod 4, y), which is
      // supplied only for layer columns 1 and 2 of rows 1 and 2.
      {"whole shift, Repeat",
       Values(1, 90, 0, 2),
       {{kZero, kZero, kZero, kZero}, {kZero, kZero, k11, k21}, {kZero, kZero, k12, k22}}},
      // Distance 0.5 at 90 deg, Off: shift -1, fraction 0.5, so output (x, y) blends layer
      // (x - 1, y) and (x, y) half and half. Two supplied taps: their mean, alpha 255, e.g.
      // (0 + 200) / 2 = 100; one: alpha 0.5 x 255 + 0.5 = 128, its colour; none: zero.
      {"fractional shift, Off",
       Values(0.5, 90, 0, 1),
       {{kZero, kZero, kZero, kZero},
        {kZero, {128, 0, 0, 0}, {255, 100, 50, 25}, {128, 200, 100, 50}},
        {kZero, {128, 40, 80, 120}, {255, 50, 50, 160}, {128, 60, 20, 200}}}},
  };
  Image in(Depth::k8, 4, 3);
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) in.At<PF_Pixel>(x, y) = PF_Pixel{255, 9, 9, 9};
  in.At<PF_Pixel>(1, 1) = k11;
  in.At<PF_Pixel>(2, 1) = k21;
  in.At<PF_Pixel>(1, 2) = k12;
  in.At<PF_Pixel>(2, 2) = k22;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.ClearRecords();
    Image out(Depth::k8, 4, 3);
    out.Fill(0x5A);
    RenderJob job;
    job.input = &in;
    job.output = &out;
    job.params = c.params;
    job.supplied = PF_LRect{1, 1, 3, 3};
    ASSERT_EQ(host.RenderSmart(job).render, PF_Err_NONE);
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < 4; ++x) {
        const PF_Pixel& got = out.At<PF_Pixel>(x, y);
        const PF_Pixel& want = c.expected[y][x];
        EXPECT_TRUE(std::memcmp(&got, &want, sizeof got) == 0)
            << "(" << x << ", " << y << "): got " << +got.alpha << " " << +got.red << " "
            << +got.green << " " << +got.blue;
      }
    }
    ExpectBalanced();
  }
}

// A request reaching past the layer on every side, (-20, -10, 5000, 5000), on a 1920 x 1080
// layer at half resolution, 960 x 540: the output covers result_rect (0, 0, 960, 540) and
// its first pixel is layer (0, 0). Distance 4 at 90 deg is 2 pixels at this resolution,
// so under Off output (x, y) is input (x - 2, y), and the first two columns are empty.
TEST_F(ModuleTest, SmartRenderPlacesAnOutputWhoseRequestStartsBeforeTheLayerAtTheOrigin) {
  constexpr int32_t kW = 960, kH = 540;
  Image in(Depth::k8, kW, kH), out(Depth::k8, kW, kH);
  module_test::FillPattern(in, 11);
  out.Fill(0x5A);
  RenderJob job;
  job.input = &in;
  job.output = &out;
  job.layer_width = 1920;
  job.layer_height = 1080;
  job.downsample_x = {1, 2};
  job.downsample_y = {1, 2};
  job.request = PF_LRect{-20, -10, 5000, 5000};
  job.params = Values(4, 90, 0, 1);
  const headless::SmartResult r = host.RenderSmart(job);
  ASSERT_EQ(r.render, PF_Err_NONE);
  const PF_LRect& result = r.pre_render_output.result_rect;
  EXPECT_EQ(result.left, 0);
  EXPECT_EQ(result.top, 0);
  EXPECT_EQ(result.right, kW);
  EXPECT_EQ(result.bottom, kH);
  const PF_Pixel kZero = {0, 0, 0, 0};
  int wrong = 0;
  for (int32_t y = 0; y < kH; ++y) {
    for (int32_t x = 0; x < kW; ++x) {
      const void* want = x >= 2 ? in.PixelAt(x - 2, y) : &kZero;
      if (std::memcmp(out.PixelAt(x, y), want, sizeof(PF_Pixel)) != 0 && wrong++ < 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
    }
  }
  EXPECT_EQ(wrong, 0);
  ExpectBalanced();
}

// A denominator of 2^31 or more: 2^30 / 2^31 is 1/2, and the layer and the displacement
// must both be halved. Layer 40 x 4, x at 1/2: a 20 x 4 image. Distance 8 at 90 deg is 4
// pixels at this resolution, under Repeat with period 20: output (x, y) is input
// ((x - 4) mod 20, y).
TEST_F(ModuleTest, SmartRenderScalesLayerAndDisplacementByOneUnsignedFactor) {
  Image in(Depth::k8, 20, 4), out(Depth::k8, 20, 4);
  module_test::FillPattern(in, 13);
  RenderJob job;
  job.input = &in;
  job.output = &out;
  job.layer_width = 40;
  job.layer_height = 4;
  job.downsample_x = {0x40000000, 0x80000000u};
  job.downsample_y = {1, 1};
  job.params = Values(8, 90, 0, 2);
  ASSERT_EQ(host.RenderSmart(job).render, PF_Err_NONE);
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 20; ++x) {
      EXPECT_EQ(std::memcmp(out.PixelAt(x, y), in.PixelAt((x + 16) % 20, y), sizeof(PF_Pixel)), 0)
          << "(" << x << ", " << y << ")";
    }
  }
  ExpectBalanced();
}

}  // namespace
