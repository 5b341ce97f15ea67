// ParamsSetup's controls and failure handling, and QueryDynamicFlags.
#include <cmath>
#include <cstring>
#include <limits>

#include "module_fixture.h"

namespace {

using headless::Fault;
using headless::HostCall;
using module_test::ModuleTest;

// Checks the controls the module adds, the way it handles a refused add, and the flag that tells
// the host whether the picture changes with time. This fixture stops after registration and
// GlobalSetup, so that the test itself sends ParamsSetup and sees its output. The
// QueryDynamicFlags tests use the started module of ModuleTest instead. Both groups plant faults
// in the host and then compare the returned code, the output struct and the recorded calls.
class ParamsSetupTest : public ::testing::Test {
 protected:
  headless::Host host{module_test::PluginPath()};
  void SetUp() override {
    ASSERT_EQ(host.Register(), PF_Err_NONE);
    ASSERT_EQ(host.GlobalSetup(), PF_Err_NONE);
  }
};

TEST_F(ParamsSetupTest, AddsTheFourControls) {
  PF_OutData out;
  std::memset(&out, 0, sizeof(out));
  ASSERT_EQ(host.ParamsSetup(&out), PF_Err_NONE);
  // Four controls plus the input layer, which takes index 0.
  EXPECT_EQ(out.num_params, 5);
  const auto& p = host.params();
  ASSERT_EQ(p.size(), 5u);

  // Distance and Speed share their limits and defaults; their names and slider ranges are checked
  // apart below.
  for (int i : {1, 3}) {
    SCOPED_TRACE(i);
    const PF_ParamDef& d = p[i];
    EXPECT_EQ(d.param_type, PF_Param_FLOAT_SLIDER);
    // The id equals the control's index, here and for the other two controls.
    EXPECT_EQ(d.uu.id, i);
    EXPECT_EQ(d.u.fs_d.valid_min, -30000.0f);
    EXPECT_EQ(d.u.fs_d.valid_max, 30000.0f);
    EXPECT_EQ(d.u.fs_d.dephault, 0.0f);
    EXPECT_EQ(d.u.fs_d.value, 0.0);
    EXPECT_EQ(d.u.fs_d.precision, 1);
    EXPECT_EQ(d.u.fs_d.display_flags, 0);
    EXPECT_EQ(d.u.fs_d.phase, 0.0f);
    EXPECT_EQ(d.ui_flags, 0);
    EXPECT_EQ(d.flags, 0);
  }
  EXPECT_STREQ(p[1].name, "Distance");
  EXPECT_EQ(p[1].u.fs_d.slider_min, 0.0f);
  // The slider covers less than the valid range, so values up to 30000 remain valid beyond its
  // end.
  EXPECT_EQ(p[1].u.fs_d.slider_max, 2000.0f);
  EXPECT_STREQ(p[3].name, "Speed");
  EXPECT_EQ(p[3].u.fs_d.slider_min, -1000.0f);
  EXPECT_EQ(p[3].u.fs_d.slider_max, 1000.0f);

  EXPECT_STREQ(p[2].name, "Direction");
  EXPECT_EQ(p[2].param_type, PF_Param_ANGLE);
  EXPECT_EQ(p[2].uu.id, 2);
  // Angles are 16.16 fixed point: 90 degrees is 90 * 65536 = 5898240.
  EXPECT_EQ(p[2].u.ad.value, 90 << 16);
  EXPECT_EQ(p[2].u.ad.dephault, 90 << 16);

  EXPECT_STREQ(p[4].name, "Tiling");
  EXPECT_EQ(p[4].param_type, PF_Param_POPUP);
  EXPECT_EQ(p[4].uu.id, 4);
  EXPECT_EQ(p[4].u.pd.num_choices, 4);
  // Popup choices count from 1, so 2 is Repeat in the list below.
  EXPECT_EQ(p[4].u.pd.dephault, 2);
  EXPECT_EQ(p[4].u.pd.value, 2);
  EXPECT_STREQ(p[4].u.pd.names, "Off|Repeat|Mirror|Slide");
}

TEST_F(ParamsSetupTest, FailedAddsStopOrAreHeldAsTheOrderRequires) {
  struct Case {
    const char* what;
    // Occurrences count from 0 in the order Distance, Direction, Speed, Tiling. A failed Direction
    // is held while the later adds go on, and its code is returned at the end; the other three
    // stop the setup at once. If one of those fails after Direction, its code replaces the held
    // one: 42 then 43 gives 43.
    std::vector<std::pair<int, PF_Err>> failures;  // add occurrence, code
    PF_Err result;
    int adds_attempted;
    bool num_params_set;
  } cases[] = {
      {"Distance fails", {{0, 41}}, 41, 1, false},
      {"Direction fails, the rest succeed", {{1, 42}}, 42, 4, true},
      {"Speed fails", {{2, 43}}, 43, 3, false},
      {"Tiling fails", {{3, 44}}, 44, 4, false},
      {"Direction then Speed fail", {{1, 42}, {2, 43}}, 43, 3, false},
      {"Direction then Tiling fail", {{1, 42}, {3, 44}}, 44, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    headless::Host h(module_test::PluginPath());
    ASSERT_EQ(h.Register(), PF_Err_NONE);
    for (auto [occurrence, code] : c.failures)
      h.AddFault(Fault{HostCall::kAddParam, occurrence, Fault::kError, code});
    PF_OutData out;
    std::memset(&out, 0, sizeof(out));
    // A value the module would not write, to show that num_params is left alone when the setup
    // stops early.
    out.num_params = -7;
    EXPECT_EQ(h.ParamsSetup(&out), c.result);
    int adds = 0;
    // Counts attempts, the failed one included: when Speed fails, that is 3.
    for (const auto& call : h.calls()) adds += call.call == HostCall::kAddParam;
    EXPECT_EQ(adds, c.adds_attempted);
    EXPECT_EQ(out.num_params, c.num_params_set ? 5 : -7);
    for (const auto& call : h.calls()) {
      if (call.call == HostCall::kAddParam) {
        EXPECT_EQ(call.index, -1);
      }
    }
  }
}

TEST_F(ModuleTest, QueryDynamicFlagsFollowsSpeedOnly) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    // Negative zero compares equal to zero, so it counts as still. NaN compares unequal to it and
    // counts as moving.
    double speed;
    bool moves;
  } cases[] = {{0.0, false}, {-0.0, false}, {0.1, true}, {-5.0, true}, {nan, true}};
  for (const Case& c : cases) {
    for (int32_t before : {0, 4, 0x7FFFFFFF, 1 | 8}) {
      SCOPED_TRACE(testing::Message() << "speed " << c.speed << " flags " << before);
      host.ClearRecords();
      headless::ParamValues v;
      v.speed = c.speed;
      v.distance = 500;  // nothing but Speed counts
      PF_OutData out;
      std::memset(&out, 0, sizeof(out));
      out.out_flags = before;
      EXPECT_EQ(host.QueryDynamicFlags(v, &out), PF_Err_NONE);
      // Bit 4 alone may change: 9 becomes 13 when moving, and 0x7FFFFFFF becomes 0x7FFFFFFB when
      // still.
      EXPECT_EQ(out.out_flags, c.moves ? (before | 4) : (before & ~4));
      // One checkout per query, so the other controls are not read.
      EXPECT_EQ(CountCalls(HostCall::kCheckoutParam), 1);
      ExpectBalanced();
    }
  }
}

TEST_F(ModuleTest, QueryDynamicFlagsPassesTheTimeAsItCame) {
  PF_InData in_data = host.MakeInData();
  in_data.current_time = -17;
  // A step of 0 must arrive as 0 here, whereas the checkouts of a smart render raise it to at
  // least 1.
  in_data.time_step = 0;
  in_data.time_scale = 2997;
  PF_OutData out;
  std::memset(&out, 0, sizeof(out));
  EXPECT_EQ(host.Send(PF_Cmd_QUERY_DYNAMIC_FLAGS, &in_data, &out, nullptr, nullptr, nullptr),
            PF_Err_NONE);
  // Stops the test here if nothing was recorded, as front() on an empty list is undefined.
  ASSERT_FALSE(host.calls().empty());
  const headless::CallRecord& c = host.calls().front();
  EXPECT_EQ(c.call, HostCall::kCheckoutParam);
  EXPECT_EQ(c.index, PARAM_SPEED);
  EXPECT_EQ(c.what_time, -17);
  EXPECT_EQ(c.time_step, 0);
  EXPECT_EQ(c.time_scale, 2997u);
}

TEST_F(ModuleTest, QueryDynamicFlagsOnFailedCalls) {
  headless::ParamValues still;
  still.speed = 0.0;
  {
    SCOPED_TRACE("checkout fails: assume it moves, no check-in");
    host.AddFault(Fault{HostCall::kCheckoutParam, 0, Fault::kError, 61});
    PF_OutData out;
    std::memset(&out, 0, sizeof(out));
    out.out_flags = 1;
    EXPECT_EQ(host.QueryDynamicFlags(still, &out), 61);
    // With Speed unknown the flag is set, the cautious answer, even though the value behind it is
    // 0.
    EXPECT_EQ(out.out_flags, 1 | 4);
    EXPECT_EQ(CountCalls(HostCall::kCheckinParam), 0);
    ExpectBalanced();
  }
  {
    SCOPED_TRACE("check-in fails after Speed 0: still cleared");
    // Both blocks share one host, so the first one's fault and records have to go.
    host.ClearFaults();
    host.ClearRecords();
    host.AddFault(Fault{HostCall::kCheckinParam, 0, Fault::kError, 62});
    PF_OutData out;
    std::memset(&out, 0, sizeof(out));
    out.out_flags = 4 | 16;
    EXPECT_EQ(host.QueryDynamicFlags(still, &out), 62);
    // Speed was already read as 0 when the check-in failed, so 20 loses bit 4 and becomes 16,
    // while 62 is still returned.
    EXPECT_EQ(out.out_flags, 16);
  }
}

}  // namespace
