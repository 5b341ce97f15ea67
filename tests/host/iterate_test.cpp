// How a render reaches the host's iterate suites: the format query, the suite and
// kernel chosen by depth, and the failures around them.
#include <cstring>

#include "module_fixture.h"

namespace {

using headless::Depth;
using headless::Fault;
using headless::HostCall;
using headless::Image;
using module_test::ModuleTest;

// Renders small pictures through the classic command and reads the host's call records to see
// which suites were used and in what order. RenderInto prepares both images and sends the render;
// SuiteTraffic and FindIterate then pick the relevant records out of the log. Pixels are compared
// with a reference render made by calling the engine directly, or with the fill bytes when nothing
// may be written. Because the log grows with each render, loops clear it before the next case.
class IterateTest : public ModuleTest {
 protected:
  // A classic render of a sub-pixel shift, the output pre-filled with 0x5A bytes.
  PF_Err RenderInto(Image& in, Image& out) {
    module_test::FillPattern(in);
    out.Fill(0x5A);
    headless::RenderJob job;
    job.input = &in;
    job.output = &out;
    // The reference jobs in the tests repeat this 2.5; change them together or the pictures no
    // longer match.
    job.params.distance = 2.5;
    return host.RenderClassic(job);
  }
  // The suite traffic of a render, in order: acquisitions, releases, the format query and
  // the iteration, each with its suite where it names one.
  std::vector<std::string> SuiteTraffic() const {
    std::vector<std::string> traffic;
    for (const auto& c : host.calls()) {
      switch (c.call) {
        case HostCall::kAcquireSuite:
          traffic.push_back("acquire " + c.suite);
          break;
        case HostCall::kReleaseSuite:
          traffic.push_back("release " + c.suite);
          break;
        case HostCall::kGetPixelFormat:
          traffic.push_back("format");
          break;
        case HostCall::kIterate:
          traffic.push_back("iterate " + c.suite);
          break;
        // Other calls are left out, so the expected lists hold suite traffic alone.
        default:
          break;
      }
    }
    return traffic;
  }
  // Gives the first iteration on record, or null if there was none. The pointer refers into the
  // host's call list, so use it before the records are cleared or another call is made.
  const headless::CallRecord* FindIterate() const {
    for (const auto& c : host.calls())
      if (c.call == HostCall::kIterate) return &c;
    return nullptr;
  }
};

TEST_F(IterateTest, SuiteAndKernelFollowTheOutputDepth) {
  struct Case {
    Depth depth;
    const char* suite;
  } cases[] = {{Depth::k8, "PF Iterate8 Suite"},
               {Depth::k16, "PF iterate16 Suite"},
               {Depth::kFloat, "PF iterateFloat Suite"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(module_test::DepthName(c.depth));
    // Without this the traffic of the earlier depths would stand in front of this one's.
    host.ClearRecords();
    Image in(c.depth, 9, 6), out(c.depth, 9, 6), expected(c.depth, 9, 6);
    ASSERT_EQ(RenderInto(in, out), PF_Err_NONE);
    // The World Suite goes back before the iterate suite is asked for.
    const std::string suite = c.suite;
    EXPECT_EQ(SuiteTraffic(), (std::vector<std::string>{
                                  "acquire PF World Suite", "format", "release PF World Suite",
                                  "acquire " + suite, "iterate " + suite, "release " + suite}));
    headless::RenderJob job;
    job.input = &in;
    job.params.distance = 2.5;
    module_test::ReferenceRender(job, 9, 6, 0, 0, expected);
    EXPECT_TRUE(out.SamePixels(expected));
    const headless::CallRecord* it = FindIterate();
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->progress_base, 0);
    // The final value is the output height, 6 rows here, not its width of 9.
    EXPECT_EQ(it->progress_final, 6);
    // A null area asks the iterate suite for the whole output.
    EXPECT_TRUE(it->area_null);
    ExpectBalanced();
  }
}

TEST_F(IterateTest, WithoutAFormatTheEightBitPathRenders) {
  // Three ways to be left without a pixel format: no suite pointer, an error for the suite, and a
  // failed query. Each must end in a normal 8-bit render, not in an error.
  struct Case {
    const char* what;
    Fault fault;
  } cases[] = {
      {"no World Suite", Fault{HostCall::kAcquireSuite, 0, Fault::kNoResult, 0, "PF World Suite"}},
      {"World Suite refused",
       Fault{HostCall::kAcquireSuite, 0, Fault::kError, 9, "PF World Suite"}},
      {"format query fails", Fault{HostCall::kGetPixelFormat, 0, Fault::kError, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.ClearFaults();
    host.ClearRecords();
    host.AddFault(c.fault);
    Image in(Depth::k8, 5, 4), out(Depth::k8, 5, 4), expected(Depth::k8, 5, 4);
    ASSERT_EQ(RenderInto(in, out), PF_Err_NONE);
    EXPECT_TRUE(host.FaultsHit());
    // Looks at the last request because the World Suite was asked for earlier in the same render.
    EXPECT_EQ(Acquired().back(), "PF Iterate8 Suite");
    headless::RenderJob job;
    job.input = &in;
    job.params.distance = 2.5;
    module_test::ReferenceRender(job, 5, 4, 0, 0, expected);
    EXPECT_TRUE(out.SamePixels(expected));
    ExpectBalanced();
  }
}

TEST_F(IterateTest, WorldSuiteHandedOverWithAnErrorIsStillAskedAndReleased) {
  // The World Suite is judged by its pointer, not by the code: with the pointer there, the format
  // is queried and the 16-bit path chosen instead of the 8-bit fallback.
  host.AddFault(Fault{HostCall::kAcquireSuite, 0, Fault::kErrorWithSuite, 9, "PF World Suite"});
  Image in(Depth::k16, 5, 4), out(Depth::k16, 5, 4);
  ASSERT_EQ(RenderInto(in, out), PF_Err_NONE);
  EXPECT_EQ(CountCalls(HostCall::kGetPixelFormat), 1);
  EXPECT_EQ(Acquired().back(), "PF iterate16 Suite");
  // Proves the release too, since a suite handed over with an error counts as acquired.
  ExpectBalanced();
}

TEST_F(IterateTest, MissingIterateSuiteRaises516AndWritesNothing) {
  // Unlike the World Suite, an iterate suite that comes with an error is a failure even if its
  // pointer is set.
  for (Fault::Kind kind : {Fault::kError, Fault::kNoResult, Fault::kErrorWithSuite}) {
    SCOPED_TRACE(kind);
    host.ClearFaults();
    host.ClearRecords();
    host.AddFault(Fault{HostCall::kAcquireSuite, 0, kind, 9, "PF iterateFloat Suite"});
    Image in(Depth::kFloat, 5, 4), out(Depth::kFloat, 5, 4), untouched(Depth::kFloat, 5, 4);
    untouched.Fill(0x5A);
    // The result is 516 for each kind; the host's own code, 9, is not passed on.
    EXPECT_EQ(RenderInto(in, out), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_TRUE(out.SamePixels(untouched));
    EXPECT_EQ(CountCalls(HostCall::kIterate), 0);
    ExpectBalanced();  // the World Suite went back before the failure
  }
}

TEST_F(IterateTest, IterateResultIsTheRenderResult) {
  // Here the host's code does pass through: 321 from the iteration is what the render returns, and
  // the suite must still go back.
  host.AddFault(Fault{HostCall::kIterate, 0, Fault::kError, 321});
  Image in(Depth::k8, 5, 4), out(Depth::k8, 5, 4);
  EXPECT_EQ(RenderInto(in, out), 321);
  ExpectBalanced();
}

TEST_F(IterateTest, EmptyOutputStillIterates) {
  // An output of height 0 gives the range 0 to 0. The iterate call is still made, not skipped.
  Image in(Depth::k8, 5, 4), out(Depth::k8, 5, 0);
  ASSERT_EQ(RenderInto(in, out), PF_Err_NONE);
  const headless::CallRecord* it = FindIterate();
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->progress_base, 0);
  EXPECT_EQ(it->progress_final, 0);
}

TEST_F(IterateTest, NoBasicSuiteRaises516BeforeAnyRequest) {
  Image in(Depth::k8, 5, 4), out(Depth::k8, 5, 4);
  module_test::FillPattern(in);
  // Sent by hand and not through RenderInto, because the basic suite has to be removed from
  // in_data first.
  PF_InData in_data = host.MakeInData();
  in_data.pica_basicP = nullptr;
  module_test::ParamRecords params(headless::ParamValues{});
  // Copies the layer record, not the pixels, so the input image must stay alive until Send
  // returns.
  params.defs[PARAM_INPUT].u.ld = *in.world();
  EXPECT_EQ(host.Send(PF_Cmd_RENDER, &in_data, nullptr, params.ptrs, out.world(), nullptr, false),
            PF_Err_BAD_CALLBACK_PARAM);
  // The failure comes before the host is called at all, so there is nothing to give back.
  EXPECT_TRUE(host.calls().empty());
}

}  // namespace
