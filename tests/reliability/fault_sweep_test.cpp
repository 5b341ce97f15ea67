// The fault sweep: each command is first run cleanly and its host calls are logged; then,
// for every call in that log and every way the call can fail, the command is run again on
// a fresh host with exactly that one call failing. Each run must end with the result code
// the effect promises for that failure, leave the output image untouched where it
// promises to, and give back everything it acquired. A call the sweep has no rule for
// fails the sweep, so a new host call cannot go unswept.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "headless_host.h"
#include "module_fixture.h"

namespace {

using headless::CallRecord;
using headless::Depth;
using headless::Fault;
using headless::HostCall;
using headless::Image;

constexpr const char* kWorldSuite = "PF World Suite";
constexpr const char* kIterate8Suite = "PF Iterate8 Suite";

// Calls that name a suite are counted per suite when the fault plan picks one.
bool NamesSuite(HostCall call) {
  return call == HostCall::kAcquireSuite || call == HostCall::kReleaseSuite ||
         call == HostCall::kIterate;
}

// The ways one call can fail. Every call can answer an error. An acquisition can also
// hand over nothing, or a suite together with an error; the two image checkouts of the
// smart render can succeed without an image. sprintf and iterate are also made to throw
// an exception that is not an error code: at those two calls everything the command
// holds is owned by objects on its stack, which the guard relies on. The host's other
// callbacks are C functions, which cannot throw.
std::vector<Fault::Kind> KindsFor(HostCall call) {
  switch (call) {
    case HostCall::kAcquireSuite:
      return {Fault::kError, Fault::kNoResult, Fault::kErrorWithSuite};
    case HostCall::kCheckoutOutput:
    case HostCall::kCheckoutLayerPixels:
      return {Fault::kError, Fault::kNoResult};
    case HostCall::kSprintf:
    case HostCall::kIterate:
      return {Fault::kError, Fault::kThrow};
    default:
      return {Fault::kError};
  }
}

const char* KindName(Fault::Kind kind) {
  switch (kind) {
    case Fault::kError:
      return "error";
    case Fault::kErrorWithSuite:
      return "error with a suite";
    case Fault::kNoResult:
      return "no result";
    case Fault::kThrow:
      return "throws";
  }
  return "?";
}

// One call made to fail one way.
struct FaultPoint {
  CallRecord call;  // as the clean run logged it
  int occurrence;   // among the calls of its kind (and suite, for calls that name one)
  Fault::Kind kind;
  PF_Err code;

  Fault AsFault() const {
    Fault f{call.call, occurrence, kind, code};
    if (NamesSuite(call.call)) f.suite = call.suite;
    return f;
  }
  std::string Describe() const {
    std::string text = std::string(headless::HostCallName(call.call));
    if (!call.suite.empty()) text += " (" + call.suite + ")";
    return text + " #" + std::to_string(occurrence) + ": " + KindName(kind) + " " +
           std::to_string(code);
  }
};

enum class Pixels { kAny, kUntouched, kTransparent, kRendered };

// What a command must come back with when one fault point fires.
struct Expected {
  using Check = std::function<void(const headless::Host&, const PF_OutData&)>;
  explicit Expected(PF_Err code_ = PF_Err_NONE, Pixels pixels_ = Pixels::kAny, Check also_ = {})
      : code(code_), pixels(pixels_), also(std::move(also_)) {}
  PF_Err code;
  Pixels pixels;
  Check also;  // further checks of the run, on the host's call log and the records
};

struct Outcome {
  PF_Err code = PF_Err_NONE;
  PF_OutData out{};
};

// One command as the host sends it, and what each of its faults must lead to.
struct Command {
  std::string name;
  // Brings a fresh host to where the command is sent.
  std::function<void(headless::Host&)> prepare;
  std::function<Outcome(headless::Host&, Image* output)> run;
  // The expected outcome, or nothing when the sweep has no rule for the point.
  std::function<std::optional<Expected>(const FaultPoint&)> expect;
  Depth depth = Depth::k8;
  bool renders = false;
};

int Count(const headless::Host& host, HostCall call, const char* suite = nullptr) {
  int n = 0;
  for (const CallRecord& c : host.calls())
    n += c.call == call && (suite == nullptr || c.suite == suite);
  return n;
}

constexpr int32_t kWidth = 8, kHeight = 5;

headless::RenderJob Job(const Image* input, Image* output) {
  headless::RenderJob job;
  job.input = input;
  job.output = output;
  job.params.distance = 2.5;  // a fractional shift: the bilinear path, all four taps
  job.params.direction = 60 << 16;
  job.params.tiling = 3;
  job.current_time = 12;
  return job;
}

// The rules shared by both render commands, for the calls of the pixel iteration.
std::optional<Expected> IterationRule(const FaultPoint& p, Depth depth) {
  const CallRecord& c = p.call;
  const bool world = c.suite == kWorldSuite;
  // Without the pixel format the 8-bit suite and kernel are used; only an 8-bit output
  // then comes out as rendered.
  auto eight_bit = [depth] {
    Expected e;
    e.pixels = depth == Depth::k8 ? Pixels::kRendered : Pixels::kAny;
    e.also = [](const headless::Host& host, const PF_OutData&) {
      EXPECT_EQ(Count(host, HostCall::kAcquireSuite, kIterate8Suite), 1);
    };
    return e;
  };
  switch (c.call) {
    case HostCall::kAcquireSuite:
      if (world) {
        if (p.kind == Fault::kErrorWithSuite) {  // the suite counts, so it is used
          Expected e;
          e.pixels = Pixels::kRendered;
          e.also = [](const headless::Host& host, const PF_OutData&) {
            EXPECT_EQ(Count(host, HostCall::kGetPixelFormat), 1);
          };
          return e;
        }
        return eight_bit();
      }
      // The iterate suite: 516, and not a pixel written.
      {
        Expected e;
        e.code = PF_Err_BAD_CALLBACK_PARAM;
        e.pixels = Pixels::kUntouched;
        e.also = [](const headless::Host& host, const PF_OutData&) {
          EXPECT_EQ(Count(host, HostCall::kIterate), 0);
        };
        return e;
      }
    case HostCall::kGetPixelFormat:
      return eight_bit();
    case HostCall::kReleaseSuite:  // not examined
      return Expected{PF_Err_NONE, Pixels::kRendered, nullptr};
    case HostCall::kIterate:
      if (p.kind == Fault::kThrow) return Expected{PF_Err_INTERNAL_STRUCT_DAMAGED};
      return Expected{p.code};  // passed on unchanged
    default:
      return std::nullopt;
  }
}

Command Registration() {
  Command cmd;
  cmd.name = "registration";
  cmd.prepare = [](headless::Host&) {};
  cmd.run = [](headless::Host& host, Image*) { return Outcome{host.Register()}; };
  cmd.expect = [](const FaultPoint& p) -> std::optional<Expected> {
    if (p.call.call != HostCall::kRegister) return std::nullopt;
    return Expected{p.code};
  };
  return cmd;
}

Command ParamsSetup() {
  Command cmd;
  cmd.name = "ParamsSetup";
  cmd.prepare = [](headless::Host& host) {
    ASSERT_EQ(host.Register(), PF_Err_NONE);
    ASSERT_EQ(host.GlobalSetup(), PF_Err_NONE);
  };
  cmd.run = [](headless::Host& host, Image*) {
    Outcome o;
    o.out.num_params = -7;
    o.code = host.ParamsSetup(&o.out);
    return o;
  };
  cmd.expect = [](const FaultPoint& p) -> std::optional<Expected> {
    if (p.call.call != HostCall::kAddParam || p.occurrence > 3) return std::nullopt;
    // Distance, Speed and Tiling stop the list at once; Direction's failure is held
    // and reported after the other three were added.
    const int adds[] = {1, 4, 3, 4};
    const bool num_params_set = p.occurrence == 1;
    const int attempted = adds[p.occurrence];
    Expected e{p.code};
    e.also = [=](const headless::Host& host, const PF_OutData& out) {
      EXPECT_EQ(Count(host, HostCall::kAddParam), attempted);
      EXPECT_EQ(out.num_params, num_params_set ? 5 : -7);
    };
    return e;
  };
  return cmd;
}

Command About() {
  Command cmd;
  cmd.name = "About";
  cmd.prepare = [](headless::Host& host) { host.Start(); };
  cmd.run = [](headless::Host& host, Image*) {
    Outcome o;
    std::strcpy(o.out.return_msg, "untouched");
    o.code = host.About(&o.out);
    return o;
  };
  cmd.expect = [](const FaultPoint& p) -> std::optional<Expected> {
    switch (p.call.call) {
      case HostCall::kAcquireSuite: {
        Expected e{PF_Err_BAD_CALLBACK_PARAM};
        e.also = [](const headless::Host&, const PF_OutData& out) {
          EXPECT_STREQ(out.return_msg, "untouched");
        };
        return e;
      }
      case HostCall::kSprintf:  // its result is not examined
        return Expected{p.kind == Fault::kThrow ? PF_Err_INTERNAL_STRUCT_DAMAGED : PF_Err_NONE};
      case HostCall::kReleaseSuite:
        return Expected{PF_Err_NONE};
      default:
        return std::nullopt;
    }
  };
  return cmd;
}

Command QueryDynamicFlags(double speed) {
  Command cmd;
  cmd.name = speed == 0.0 ? "QueryDynamicFlags, still" : "QueryDynamicFlags, moving";
  cmd.prepare = [](headless::Host& host) { host.Start(); };
  cmd.run = [speed](headless::Host& host, Image*) {
    headless::ParamValues v;
    v.speed = speed;
    Outcome o;
    o.out.out_flags = 1 | 16;  // other bits pass through
    o.code = host.QueryDynamicFlags(v, &o.out);
    return o;
  };
  const bool moves = speed != 0.0;
  cmd.expect = [moves](const FaultPoint& p) -> std::optional<Expected> {
    Expected e{p.code};
    switch (p.call.call) {
      case HostCall::kCheckoutParam:  // assumed to move; nothing to check in
        e.also = [](const headless::Host& host, const PF_OutData& out) {
          EXPECT_EQ(out.out_flags, 1 | 16 | PF_OutFlag_NON_PARAM_VARY);
          EXPECT_EQ(Count(host, HostCall::kCheckinParam), 0);
        };
        return e;
      case HostCall::kCheckinParam:  // the decision stands
        e.also = [moves](const headless::Host&, const PF_OutData& out) {
          EXPECT_EQ(out.out_flags, moves ? (1 | 16 | PF_OutFlag_NON_PARAM_VARY) : (1 | 16));
        };
        return e;
      default:
        return std::nullopt;
    }
  };
  return cmd;
}

Command ClassicRender(Depth depth) {
  Command cmd;
  cmd.name = std::string("Render, ") + module_test::DepthName(depth);
  cmd.depth = depth;
  cmd.renders = true;
  cmd.prepare = [](headless::Host& host) { host.Start(); };
  cmd.run = [depth](headless::Host& host, Image* output) {
    Image input(depth, kWidth, kHeight);
    module_test::FillPattern(input, 11);
    return Outcome{host.RenderClassic(Job(&input, output))};
  };
  cmd.expect = [depth](const FaultPoint& p) { return IterationRule(p, depth); };
  return cmd;
}

Command SmartRender(Depth depth) {
  Command cmd;
  cmd.name = std::string("SmartPreRender and SmartRender, ") + module_test::DepthName(depth);
  cmd.depth = depth;
  cmd.renders = true;
  cmd.prepare = [](headless::Host& host) { host.Start(); };
  cmd.run = [depth](headless::Host& host, Image* output) {
    Image input(depth, kWidth, kHeight);
    module_test::FillPattern(input, 11);
    const headless::SmartResult r = host.RenderSmart(Job(&input, output));
    EXPECT_EQ(r.pre_render, PF_Err_NONE);  // the pre-render has no failure of its own
    EXPECT_TRUE(r.render_sent);
    return Outcome{r.render};
  };
  cmd.expect = [depth](const FaultPoint& p) -> std::optional<Expected> {
    auto input_checked_in = [](int times) {
      return [times](const headless::Host& host, const PF_OutData&) {
        EXPECT_EQ(Count(host, HostCall::kCheckinLayerPixels), times);
      };
    };
    switch (p.call.call) {
      case HostCall::kCheckoutLayer:  // not examined: nothing of the layer is supplied
        return Expected{PF_Err_NONE, Pixels::kTransparent, input_checked_in(1)};
      case HostCall::kCheckoutLayerPixels:  // rendered without a source
        return Expected{PF_Err_NONE, Pixels::kTransparent,
                        input_checked_in(p.kind == Fault::kError ? 0 : 1)};
      case HostCall::kCheckoutOutput: {
        Expected e{p.kind == Fault::kError ? p.code : PF_Err_NONE, Pixels::kUntouched};
        e.also = [](const headless::Host& host, const PF_OutData&) {
          EXPECT_EQ(Count(host, HostCall::kCheckoutParam), 0);
          EXPECT_EQ(Count(host, HostCall::kCheckinLayerPixels), 1);
        };
        return e;
      }
      case HostCall::kCheckoutParam: {
        Expected e{PF_Err_INTERNAL_STRUCT_DAMAGED, Pixels::kUntouched};
        e.also = [](const headless::Host& host, const PF_OutData&) {
          EXPECT_EQ(Count(host, HostCall::kCheckoutParam), 4);  // all four are tried
          EXPECT_EQ(Count(host, HostCall::kCheckinParam), 3);
          EXPECT_EQ(Count(host, HostCall::kCheckinLayerPixels), 1);
        };
        return e;
      }
      case HostCall::kCheckinParam:  // not examined
      case HostCall::kCheckinLayerPixels:
        return Expected{PF_Err_NONE, Pixels::kRendered};
      default:
        break;
    }
    std::optional<Expected> e = IterationRule(p, depth);
    if (e && (p.call.call == HostCall::kIterate || p.call.call == HostCall::kAcquireSuite)) {
      // The input stays checked out until the iteration is over, and goes back also when
      // the iteration fails or cannot start.
      auto earlier = e->also;
      e->also = [earlier](const headless::Host& host, const PF_OutData& out) {
        if (earlier) earlier(host, out);
        EXPECT_EQ(Count(host, HostCall::kCheckinLayerPixels), 1);
      };
    }
    return e;
  };
  return cmd;
}

std::unique_ptr<Image> MakeOutput(Depth depth) {
  auto out = std::make_unique<Image>(depth, kWidth, kHeight);
  out->Fill(0x5A);
  return out;
}

// The output of the clean render, made by the engine directly.
std::unique_ptr<Image> Reference(Depth depth) {
  Image input(depth, kWidth, kHeight);
  module_test::FillPattern(input, 11);
  auto out = MakeOutput(depth);
  module_test::ReferenceRender(Job(&input, out.get()), kWidth, kHeight, 0, 0, *out);
  return out;
}

// Runs the sweep of one command and prints the number of fault points it covered.
void Sweep(const Command& cmd) {
  // Keeps the module loaded between the many short-lived hosts below.
  headless::Host anchor(module_test::PluginPath());

  std::vector<CallRecord> clean_calls;
  {
    headless::Host host(module_test::PluginPath());
    cmd.prepare(host);
    host.ClearRecords();
    auto output = MakeOutput(cmd.depth);
    const Outcome clean = cmd.run(host, output.get());
    EXPECT_EQ(clean.code, PF_Err_NONE) << cmd.name << " fails without a fault";
    if (cmd.renders) {
      EXPECT_TRUE(output->SamePixels(*Reference(cmd.depth))) << cmd.name;
    }
    EXPECT_TRUE(host.ledger().Balanced()) << host.ledger().Describe();
    clean_calls = host.calls();
  }
  EXPECT_FALSE(clean_calls.empty()) << cmd.name << " made no host call";

  const std::unique_ptr<Image> rendered = cmd.renders ? Reference(cmd.depth) : nullptr;
  std::unique_ptr<Image> transparent;
  if (cmd.renders) {
    transparent = std::make_unique<Image>(cmd.depth, kWidth, kHeight);
    transparent->Fill(0);
  }
  const std::unique_ptr<Image> untouched = MakeOutput(cmd.depth);

  int points = 0;
  for (size_t i = 0; i < clean_calls.size(); ++i) {
    const CallRecord& call = clean_calls[i];
    int occurrence = 0;
    for (size_t j = 0; j < i; ++j) {
      occurrence += clean_calls[j].call == call.call &&
                    (!NamesSuite(call.call) || clean_calls[j].suite == call.suite);
    }
    for (Fault::Kind kind : KindsFor(call.call)) {
      const FaultPoint point{call, occurrence, kind, static_cast<PF_Err>(700 + i)};
      SCOPED_TRACE(cmd.name + ", " + point.Describe());
      const std::optional<Expected> expected = cmd.expect(point);
      if (!expected) {
        ADD_FAILURE() << "no rule for this fault point";
        continue;
      }
      headless::Host host(module_test::PluginPath());
      cmd.prepare(host);
      host.ClearRecords();
      host.AddFault(point.AsFault());
      auto output = MakeOutput(cmd.depth);
      const Outcome outcome = cmd.run(host, output.get());
      ++points;

      EXPECT_TRUE(host.FaultsHit());
      EXPECT_EQ(outcome.code, expected->code);
      EXPECT_TRUE(host.ledger().Balanced()) << host.ledger().Describe();
      switch (expected->pixels) {
        case Pixels::kAny:
          break;
        case Pixels::kUntouched:
          EXPECT_TRUE(output->SamePixels(*untouched)) << "the output was written";
          break;
        case Pixels::kTransparent:
          EXPECT_TRUE(output->SamePixels(*transparent)) << "the output is not transparent";
          break;
        case Pixels::kRendered:
          EXPECT_TRUE(output->SamePixels(*rendered)) << "the output is not the clean render";
          break;
      }
      if (expected->also) expected->also(host, outcome.out);
    }
  }
  std::printf("fault sweep: %s: %d fault points over %zu host calls\n", cmd.name.c_str(), points,
              clean_calls.size());
}

TEST(FaultSweep, Registration) {
  Sweep(Registration());
}

TEST(FaultSweep, ParamsSetup) {
  Sweep(ParamsSetup());
}

TEST(FaultSweep, About) {
  Sweep(About());
}

TEST(FaultSweep, QueryDynamicFlags) {
  Sweep(QueryDynamicFlags(0.0));
  Sweep(QueryDynamicFlags(3.0));
}

TEST(FaultSweep, ClassicRender) {
  for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat}) Sweep(ClassicRender(d));
}

TEST(FaultSweep, SmartRender) {
  for (Depth d : {Depth::k8, Depth::k16, Depth::kFloat}) Sweep(SmartRender(d));
}

}  // namespace
