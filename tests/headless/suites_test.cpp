// The basic suite and the ledger, the fault plan, sprintf, the parameter callbacks and
// the current host of each thread, driven directly with no module loaded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "headless_host.h"

namespace headless {
namespace {

// Runs the headless host on its own, reaching it as a plug-in would: through the pica_basicP and
// inter callbacks of an in_data it makes. A HostScope makes one host current for the calling
// thread, and calls through the basic suite are answered by that host. Each call leaves a
// CallRecord, the ledger counts what was handed out and given back, and an added Fault changes the
// answer to one chosen call. The tests compare these three with the values returned. Table order
// matters here, because some tests pick suites by position.
struct SuiteId {
  const char* name;
  int32_t version;
};
const SuiteId kSuites[] = {
    {kPFANSISuite, kPFANSISuiteVersion1},
    {kPFWorldSuite, kPFWorldSuiteVersion2},
    {kPFIterate8Suite, kPFIterate8SuiteVersion2},
    {kPFIterate16Suite, kPFIterate16SuiteVersion2},
    {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1},
};

TEST(Suites, LedgerCountsAcquisitionsAndReleasesByNameAndVersion) {
  Host host;
  HostScope scope(host);
  SPBasicSuite* basic = host.MakeInData().pica_basicP;
  for (const SuiteId& id : kSuites) {
    const void* suite = nullptr;
    EXPECT_EQ(basic->AcquireSuite(id.name, id.version, &suite), kSPNoError) << id.name;
    EXPECT_NE(suite, nullptr) << id.name;
  }
  // Not offered: another version, another capitalisation, another name.
  for (const SuiteId& id : {SuiteId{kPFWorldSuite, 1}, SuiteId{"PF Iterate16 Suite", 2},
                            SuiteId{"PF Nothing Suite", 1}}) {
    // Starts non-null so that the null check below proves a refused request clears the pointer.
    const void* suite = &host;
    EXPECT_EQ(basic->AcquireSuite(id.name, id.version, &suite), kSPSuiteNotFoundError) << id.name;
    EXPECT_EQ(suite, nullptr);
  }
  // Eight requests were made, but the three refused ones do not count.
  EXPECT_EQ(host.ledger().suites_acquired, 5);
  EXPECT_FALSE(host.ledger().Balanced());

  for (const SuiteId& id : kSuites) EXPECT_EQ(basic->ReleaseSuite(id.name, id.version), kSPNoError);
  EXPECT_TRUE(host.ledger().Balanced()) << host.ledger().Describe();

  // World already went back in the loop above, so this release has no acquisition to match.
  EXPECT_NE(basic->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2), kSPNoError);
  EXPECT_TRUE(host.ledger().unmatched_release);
  EXPECT_FALSE(host.ledger().Balanced());

  const std::vector<CallRecord>& calls = host.calls();
  // Five acquisitions, three refusals, five releases and the unmatched release make 14 records.
  // Refused calls are recorded too, so index 5 is the first refusal and index 8 the first release.
  ASSERT_EQ(calls.size(), 5u + 3u + 5u + 1u);
  EXPECT_EQ(calls[1].call, HostCall::kAcquireSuite);
  EXPECT_EQ(calls[1].suite, kPFWorldSuite);
  EXPECT_EQ(calls[1].version, kPFWorldSuiteVersion2);
  EXPECT_EQ(calls[5].result, kSPSuiteNotFoundError);
  EXPECT_EQ(calls[8].call, HostCall::kReleaseSuite);
  EXPECT_EQ(calls[8].suite, kPFANSISuite);

  host.ClearRecords();
  EXPECT_TRUE(host.calls().empty());
  // Clearing the records also resets the ledger, including the unmatched release.
  EXPECT_TRUE(host.ledger().Balanced());
}

TEST(Suites, FaultPlanFailsTheChosenAcquisition) {
  // Each case acquires World, ANSI, World, ANSI and expects these answers.
  struct Expected {
    SPErr code;
    bool suite;
  };
  const Expected ok{kSPNoError, true};
  struct Case {
    const char* name;
    // The second field counts matching calls from zero. With a suite name, other suites are
    // skipped: occurrence 1 for World is the third call of World, ANSI, World, ANSI, whereas
    // without a name it is the second.
    Fault fault;
    Expected expected[4];
  };
  const Case cases[] = {
      {"first call, error",
       Fault{HostCall::kAcquireSuite, 0, Fault::kError, 77},
       {{77, false}, ok, ok, ok}},
      {"third call, error with the suite",
       Fault{HostCall::kAcquireSuite, 2, Fault::kErrorWithSuite, 78},
       {ok, ok, {78, true}, ok}},
      {"second call, success without a suite",
       Fault{HostCall::kAcquireSuite, 1, Fault::kNoResult},
       {ok, {kSPNoError, false}, ok, ok}},
      {"second World acquisition only",
       Fault{HostCall::kAcquireSuite, 1, Fault::kError, 79, kPFWorldSuite},
       {ok, ok, {79, false}, ok}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host for each case, so no fault or count carries over from the one before.
    Host host;
    host.AddFault(c.fault);
    HostScope scope(host);
    SPBasicSuite* basic = host.MakeInData().pica_basicP;
    int handed = 0;
    for (int i = 0; i < 4; ++i) {
      // Even turns take entry 1, World, and odd turns entry 0, ANSI; reordering kSuites would
      // break the expectations.
      const SuiteId& id = kSuites[i % 2 == 0 ? 1 : 0];
      const void* suite = nullptr;
      EXPECT_EQ(basic->AcquireSuite(id.name, id.version, &suite), c.expected[i].code) << i;
      EXPECT_EQ(suite != nullptr, c.expected[i].suite) << i;
      // The pointer decides, not the code: a suite handed over with error 78 counts as acquired
      // and has to be released for the ledger to balance.
      if (suite != nullptr) {
        ++handed;
        basic->ReleaseSuite(id.name, id.version);
      }
    }
    EXPECT_TRUE(host.FaultsHit());
    EXPECT_EQ(host.ledger().suites_acquired, handed);
    EXPECT_TRUE(host.ledger().Balanced()) << host.ledger().Describe();
  }
}

TEST(Suites, SprintfWritesAtMostAReturnMessage) {
  Host host;
  HostScope scope(host);
  SPBasicSuite* basic = host.MakeInData().pica_basicP;
  const void* suite = nullptr;
  ASSERT_EQ(basic->AcquireSuite(kPFANSISuite, kPFANSISuiteVersion1, &suite), kSPNoError);
  const auto* ansi = static_cast<const PF_ANSICallbacksSuite1*>(suite);

  // The bytes after the struct catch a write that runs past the end of PF_OutData.
  struct {
    PF_OutData out;
    char after[16];
  } guarded;
  // Leaves return_msg without a terminator, so the string checks also prove that sprintf writes
  // one.
  std::memset(&guarded, 'G', sizeof guarded);
  EXPECT_EQ(ansi->sprintf(guarded.out.return_msg, "%s v%d.%d", "Name", 1, 0), 9);
  EXPECT_STREQ(guarded.out.return_msg, "Name v1.0");

  const std::string long_text(300, 'x');
  // The result is the full length, 300, as with snprintf, although the stored text is cut to
  // PF_MAX_EFFECT_MSG_LEN characters.
  EXPECT_EQ(ansi->sprintf(guarded.out.return_msg, "%s", long_text.c_str()), 300);
  EXPECT_EQ(std::strlen(guarded.out.return_msg), size_t{PF_MAX_EFFECT_MSG_LEN});
  EXPECT_EQ(std::string(guarded.after, sizeof guarded.after), std::string(16, 'G'));
  EXPECT_EQ(host.calls().back().result, 300);

  // Occurrence 0 is the next sprintf after the fault is added; the two calls already made do not
  // use it up.
  host.AddFault(Fault{HostCall::kSprintf, 0, Fault::kError, 5});
  std::strcpy(guarded.out.return_msg, "before");
  EXPECT_EQ(ansi->sprintf(guarded.out.return_msg, "after"), 5);
  EXPECT_STREQ(guarded.out.return_msg, "before");
  basic->ReleaseSuite(kPFANSISuite, kPFANSISuiteVersion1);
}

TEST(Callbacks, ParameterCheckoutsAreCheckedAndCounted) {
  Host host;
  HostScope scope(host);
  PF_InData in_data = host.MakeInData();
  PF_ParamDef layer{};
  // Index 0 is the input layer, which exists before any add_param.
  EXPECT_EQ(in_data.inter.checkout_param(in_data.effect_ref, 0, 0, 1, 24, &layer), PF_Err_NONE);
  EXPECT_EQ(layer.param_type, PF_Param_LAYER);
  EXPECT_EQ(layer.u.ld.data, nullptr);  // no render, so no input image

  PF_ParamDef other{};
  EXPECT_EQ(in_data.inter.checkout_param(in_data.effect_ref, 1, 0, 1, 24, &other),
            PF_Err_INVALID_INDEX);  // nothing added yet
  // Any address other than the host's own effect_ref will do to show that the reference is
  // checked.
  int stranger = 0;
  EXPECT_EQ(in_data.inter.checkout_param(&stranger, 0, 0, 1, 24, &other),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(in_data.inter.add_param(&stranger, -1, &other), PF_Err_BAD_CALLBACK_PARAM);
  host.AddFault(Fault{HostCall::kCheckoutParam, 0, Fault::kError, 21});
  EXPECT_EQ(in_data.inter.checkout_param(in_data.effect_ref, 0, 0, 1, 24, &other), 21);

  EXPECT_EQ(host.ledger().params_checked_out, 1);  // failed checkouts do not count
  // No checkout into this record succeeded. The check-in still returns no error, so the ledger is
  // the place where the mismatch shows.
  EXPECT_EQ(in_data.inter.checkin_param(in_data.effect_ref, &other), PF_Err_NONE);
  EXPECT_TRUE(host.ledger().unmatched_checkin);
  EXPECT_EQ(in_data.inter.checkin_param(in_data.effect_ref, &layer), PF_Err_NONE);
  EXPECT_EQ(host.ledger().params_checked_in, 1);

  const CallRecord& first = host.calls().front();
  EXPECT_EQ(first.call, HostCall::kCheckoutParam);
  EXPECT_EQ(first.time_step, 1);
  EXPECT_EQ(first.time_scale, 24u);
  EXPECT_THROW(host.Start(), std::logic_error);  // no module to talk to
}

TEST(CurrentHost, EachThreadAnswersForItsOwnHost) {
  PF_InData orphan;
  {
    Host host;
    orphan = host.MakeInData();
  }
  const void* suite = nullptr;
  // The call goes through pica_basicP after its host is destroyed, so the basic suite must outlive
  // the host that handed it out.
  EXPECT_NE(orphan.pica_basicP->AcquireSuite(kPFANSISuite, kPFANSISuiteVersion1, &suite),
            kSPNoError);  // no current host on this thread
  EXPECT_EQ(suite, nullptr);

  Host hosts[4];
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&host = hosts[i], i] {
      HostScope scope(host);
      SPBasicSuite* basic = host.MakeInData().pica_basicP;
      // The counts differ, 100, 200, 300 and 400, so an acquisition booked on another thread's
      // host shows up.
      for (int n = 0; n < 100 * (i + 1); ++n) {
        const void* acquired = nullptr;
        basic->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &acquired);
      }
    });
  }
  // The ledgers may be read only after the joins, since the threads write to them until then.
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(hosts[i].ledger().suites_acquired, 100 * (i + 1));
}

}  // namespace
}  // namespace headless
