// Registration, dispatch, the exception guard, About and GlobalSetup.
#include <climits>
#include <cstring>

#include "module_fixture.h"

namespace {

using headless::Fault;
using headless::HostCall;
using module_test::ModuleTest;

// Loads the plug-in and checks what its entry points report and how commands are dispatched. The
// registration test makes its own hosts, while the others use the fixture's host, already started
// and with its records cleared. Most fill a PF_OutData with known bytes, send a command and
// compare the result code, the struct and the recorded calls. Faults and records stay on that host
// until cleared, so a test that loops over faults resets both first.
TEST(Registration, PassesTheTenValuesAndReturnsTheCallbacksResult) {
  headless::Host host(module_test::PluginPath());
  ASSERT_EQ(host.Register(), PF_Err_NONE);
  const headless::Registration& r = host.registration();
  EXPECT_TRUE(r.called);
  EXPECT_NE(r.host_ptr, nullptr);
  EXPECT_EQ(r.display_name, "QZ Tidewarp");
  EXPECT_EQ(r.match_name, "QZ_Tidewarp");
  EXPECT_FALSE(r.category.empty());
  EXPECT_EQ(r.category.find('%'), std::string::npos);
  EXPECT_EQ(r.entry_point, "EffectMain");
  EXPECT_EQ(r.kind, 0x65464B54);
  EXPECT_EQ(r.api_major, 13);
  EXPECT_EQ(r.api_minor, 29);
  EXPECT_EQ(r.reserved_info, 8);
  EXPECT_EQ(r.support_url, "");

  headless::Host refusing(module_test::PluginPath());
  // The callback's code has to come back from registration unchanged.
  refusing.AddFault(Fault{HostCall::kRegister, 0, Fault::kError, 1234});
  EXPECT_EQ(refusing.Register(), 1234);
  EXPECT_TRUE(refusing.ledger().Balanced());
}

TEST_F(ModuleTest, CodesWithoutAHandlerReturnZeroAndTouchNothing) {
  // From 2 to 26 the list skips 4, 11, 18, 23 and 24; the last values lie far outside that range.
  const PF_Cmd codes[] = {2,  3,  5,  6,  7,  8,  9,  10, 12,  13,      14, 15,
                          16, 17, 19, 20, 21, 22, 25, 26, 100, INT_MAX, -1, INT_MIN};
  for (PF_Cmd cmd : codes) {
    SCOPED_TRACE(cmd);
    PF_InData in_data = host.MakeInData();
    PF_OutData out;
    // A non-zero fill, so that a handler clearing a field would show as well as one setting it.
    std::memset(&out, 0xAB, sizeof(out));
    PF_OutData before = out;
    EXPECT_EQ(host.Send(cmd, &in_data, &out, nullptr, nullptr, nullptr), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0);
  }
  // Records are not cleared between codes, so this covers the whole loop.
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(ModuleTest, GlobalSetupReplacesVersionAndFlags) {
  PF_OutData out;
  std::memset(&out, 0, sizeof(out));
  // Old bits are set so that merging would show: 0x7FFF | 0x8001401 is 0x8007FFF, not the expected
  // 0x8001401.
  out.out_flags = -1;
  out.out_flags2 = 0x7FFF;
  out.my_version = 7;
  EXPECT_EQ(host.GlobalSetup(&out), PF_Err_NONE);
  EXPECT_EQ(out.my_version, 0x80601u);
  EXPECT_EQ(out.out_flags, 4);
  EXPECT_EQ(out.out_flags2, 0x8001401);
  EXPECT_TRUE(host.calls().empty());  // no suite, no callback
}

TEST_F(ModuleTest, AboutWritesTwoLinesSplitByACarriageReturn) {
  PF_OutData out;
  std::memset(&out, 0, sizeof(out));
  ASSERT_EQ(host.About(&out), PF_Err_NONE);
  const std::string msg = out.return_msg;
  // The category is taken from the registration, so the two texts must agree.
  EXPECT_EQ(msg, "QZ Tidewarp v1.0.0 - " + host.registration().category +
                     "\rOffset by distance and direction, with a speed and tiled edges.");
  EXPECT_EQ(msg.find('\n'), std::string::npos);
  EXPECT_EQ(Acquired(), std::vector<std::string>{"PF ANSI Suite"});
  ExpectBalanced();
}

TEST_F(ModuleTest, AboutFailsWith516WithoutTheAnsiSuiteAndLeavesTheMessage) {
  struct Case {
    const char* what;
    bool null_basic;
    // Has no effect when null_basic is set, as no fault is added then.
    Fault::Kind kind;
  } cases[] = {
      {"no basic suite", true, Fault::kError},
      {"suite refused", false, Fault::kError},
      {"error with a suite", false, Fault::kErrorWithSuite},
      {"no suite handed over", false, Fault::kNoResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.ClearFaults();
    host.ClearRecords();
    if (!c.null_basic)
      host.AddFault(Fault{HostCall::kAcquireSuite, 0, c.kind, 77, "PF ANSI Suite"});
    PF_InData in_data = host.MakeInData();
    // With no basic suite the module cannot ask for ANSI at all, and the result must still be the
    // same code.
    if (c.null_basic) in_data.pica_basicP = nullptr;
    PF_OutData out;
    std::memset(&out, 0, sizeof(out));
    std::strcpy(out.return_msg, "untouched");
    EXPECT_EQ(host.Send(PF_Cmd_ABOUT, &in_data, &out, nullptr, nullptr, nullptr, false),
              PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_STREQ(out.return_msg, "untouched");
    // In the case of an error with a suite, About must fail and yet give the suite back.
    ExpectBalanced();
  }
}

TEST_F(ModuleTest, GuardTurnsOtherExceptionsInto512AndReleasesSuites) {
  // A host callback that throws something that is not an error code.
  host.AddFault(Fault{HostCall::kSprintf, 0, Fault::kThrow});
  PF_OutData out;
  std::memset(&out, 0, sizeof(out));
  EXPECT_EQ(host.About(&out), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_TRUE(host.FaultsHit());
  ExpectBalanced();
}

}  // namespace
