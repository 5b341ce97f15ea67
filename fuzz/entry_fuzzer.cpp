// Fuzz target of the module's entry point, driven through the headless host: any command
// code, PF_InData's fields, the parameter values, the output request and one host call
// made to fail, against the module loaded as the host loads it. Whatever comes in, the
// module must not crash or misbehave under the sanitizers, and must give back every
// suite, checkout and pre-render block it took. A code without a handler must do
// nothing at all.
//
// Input record (little-endian; missing bytes read as 0):
//   0 u8 what to send (mod 8): 0 About, 1 GlobalSetup, 2 ParamsSetup,
//        3 QueryDynamicFlags, 4 the classic render as the host sends it, 5 the classic
//        render with hand-made records, 6 smart pre-render and render, 7 the raw code
//   1 i32 raw command code (a code that has a handler is moved past the table)
//   5 u8 host call to fail (mod 14; 13 and up: none)   6 u8 its occurrence (mod 8)
//   7 u8 how it fails (mod 4: error, error with a suite, no result, throws)
//   8 i32 the code it answers                          12 u8 only calls of this suite
//        (mod 6: any, ANSI, World, Iterate8, iterate16, iterateFloat)
//  13 u8 depth (mod 3)   14 u8 input width (mod 41)    15 u8 input height (mod 41)
//  16 u8 output width (mod 41)                         17 u8 output height (mod 41)
//  18 u8 image flags: 1 no input image, 2 input rows bottom-up, 4 input rows padded,
//        8 output rows bottom-up, 16 output rows padded
//  19 u8 record flags: 1 no basic suite, 2 a foreign effect_ref (both for the hand-made
//        records only), 4 the smart render gets no pre-render block,
//        8 preserve_rgb_of_zero_alpha
//  20 f64 Distance   28 f64 Speed   36 i32 Direction   40 i32 Tiling
//  44 i32 current_time   48 i32 time_step   52 u32 time_scale
//  56 i32 downsample_x.num   60 u32 .den   64 i32 downsample_y.num   68 u32 .den
//  72 i32 layer width   76 i32 layer height (in_data; 0 for the input's size)
//  80 i32 request left, 84 top, 88 right, 92 bottom   96 i32 field   100 i32 channel_mask
// 104 the input's pixel bytes, repeated to fill it
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "headless_host.h"
#include "param_index.h"

namespace {

using headless::Depth;
using headless::Fault;
using headless::HostCall;
using headless::Image;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "entry fuzzer: %s\n", what);
    std::abort();
  }
}

bool HasHandler(PF_Cmd cmd) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
    case PF_Cmd_GLOBAL_SETUP:
    case PF_Cmd_PARAMS_SETUP:
    case PF_Cmd_RENDER:
    case PF_Cmd_QUERY_DYNAMIC_FLAGS:
    case PF_Cmd_SMART_PRE_RENDER:
    case PF_Cmd_SMART_RENDER:
      return true;
    default:
      return false;
  }
}

const char* const kSuites[] = {"",
                               "PF ANSI Suite",
                               "PF World Suite",
                               "PF Iterate8 Suite",
                               "PF iterate16 Suite",
                               "PF iterateFloat Suite"};

// Keeps the module loaded for the whole run, so that its coverage counters stay
// registered while each input gets a fresh host of its own.
headless::Host* anchor = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  anchor = new headless::Host(TIDEWARP_PLUGIN_PATH);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int what = in.U8() % 8;
  PF_Cmd raw_cmd = in.I32();
  if (HasHandler(raw_cmd)) raw_cmd += PF_Cmd_NUM_CMDS;

  const int fault_call = in.U8() % 14;
  Fault fault;
  fault.call = static_cast<HostCall>(fault_call < 13 ? fault_call : 0);
  fault.occurrence = in.U8() % 8;
  fault.kind = static_cast<Fault::Kind>(in.U8() % 4);
  fault.code = in.I32();
  fault.suite = kSuites[in.U8() % 6];
  // The host's callbacks are C functions and cannot throw; a throw stands only for an
  // exception raised at the two calls made while the command holds nothing outside
  // objects on its stack.
  if (fault.kind == Fault::kThrow && fault.call != HostCall::kSprintf &&
      fault.call != HostCall::kIterate) {
    fault.kind = Fault::kError;
  }

  const Depth depth = static_cast<Depth>(in.U8() % 3);
  const int32_t in_width = in.U8() % 41, in_height = in.U8() % 41;
  const int32_t out_width = in.U8() % 41, out_height = in.U8() % 41;
  const uint8_t image_flags = in.U8();
  const uint8_t record_flags = in.U8();

  headless::ParamValues values;
  values.distance = in.F64();
  values.speed = in.F64();
  values.direction = in.I32();
  values.tiling = in.I32();

  headless::RenderJob job;
  job.params = values;
  job.current_time = in.I32();
  job.time_step = in.I32();
  job.time_scale = in.U32();
  job.downsample_x.num = in.I32();
  job.downsample_x.den = in.U32();
  job.downsample_y.num = in.I32();
  job.downsample_y.den = in.U32();
  job.layer_width = in.I32();
  job.layer_height = in.I32();
  job.request.left = in.I32();
  job.request.top = in.I32();
  job.request.right = in.I32();
  job.request.bottom = in.I32();
  job.field = in.I32();
  job.channel_mask = in.I32();
  job.preserve_rgb_of_zero_alpha = record_flags & 8;
  job.withhold_pre_render_data = record_flags & 4;

  const int32_t bytes_per_pixel = headless::BytesPerPixel(depth);
  std::unique_ptr<Image> input;
  if (!(image_flags & 1)) {
    input = std::make_unique<Image>(depth, in_width, in_height,
                                    (image_flags & 4) ? 3 * bytes_per_pixel : 0, image_flags & 2);
    for (int32_t y = 0; y < in_height; ++y) {
      for (int32_t x = 0; x < in_width && in.rest_size() > 0; ++x) {
        auto* p = static_cast<uint8_t*>(input->PixelAt(x, y));
        for (int32_t b = 0; b < bytes_per_pixel; ++b) {
          const size_t i = (size_t(y) * in_width + x) * bytes_per_pixel + b;
          p[b] = in.rest()[i % in.rest_size()];
        }
      }
    }
  }
  Image output(depth, out_width, out_height, (image_flags & 16) ? bytes_per_pixel : 0,
               image_flags & 8);
  output.Fill(0x5A);
  job.input = input.get();
  job.output = &output;

  headless::Host host(TIDEWARP_PLUGIN_PATH);
  host.Start();
  if (what == 3) {
    // Sets the Speed the host answers with; the query under test follows.
    PF_OutData scratch{};
    host.QueryDynamicFlags(values, &scratch);
  }
  host.ClearRecords();
  if (fault_call < 13) host.AddFault(fault);

  // PF_InData as the fuzz input has it, for the records sent by hand.
  PF_InData in_data = host.MakeInData();
  in_data.current_time = job.current_time;
  in_data.time_step = job.time_step;
  in_data.time_scale = job.time_scale;
  in_data.width = job.layer_width;
  in_data.height = job.layer_height;
  in_data.downsample_x = job.downsample_x;
  in_data.downsample_y = job.downsample_y;
  PF_OutData out;
  std::memset(&out, 0x33, sizeof(out));
  out.return_msg[sizeof(out.return_msg) - 1] = '\0';

  switch (what) {
    case 0:
    case 1:
    case 3: {
      if (record_flags & 1) in_data.pica_basicP = nullptr;
      const PF_Cmd cmd = what == 0   ? PF_Cmd_ABOUT
                         : what == 1 ? PF_Cmd_GLOBAL_SETUP
                                     : PF_Cmd_QUERY_DYNAMIC_FLAGS;
      host.Send(cmd, &in_data, &out, nullptr, nullptr, nullptr, false);
      break;
    }
    case 2:
      host.ParamsSetup(&out);
      break;
    case 4:
      host.RenderClassic(job);
      break;
    case 5: {
      // The classic render's records, filled by hand.
      PF_ParamDef defs[PARAM_COUNT];
      std::memset(defs, 0, sizeof(defs));
      PF_ParamDef* params[PARAM_COUNT];
      for (int i = 0; i < PARAM_COUNT; ++i) params[i] = &defs[i];
      if (input) defs[PARAM_INPUT].u.ld = *input->world();
      defs[PARAM_DISTANCE].u.fs_d.value = values.distance;
      defs[PARAM_DIRECTION].u.ad.value = values.direction;
      defs[PARAM_SPEED].u.fs_d.value = values.speed;
      defs[PARAM_TILING].u.pd.value = values.tiling;
      int foreign = 0;
      if (record_flags & 1) in_data.pica_basicP = nullptr;
      if (record_flags & 2) in_data.effect_ref = &foreign;
      host.Send(PF_Cmd_RENDER, &in_data, &out, params, output.world(), nullptr, false);
      break;
    }
    case 6:
      // An all-zero request makes the headless host work out the whole layer's scaled size
      // itself, in 32-bit arithmetic of its own; only the module's arithmetic is under
      // test here.
      if (job.request.left == 0 && job.request.top == 0 && job.request.right == 0 &&
          job.request.bottom == 0) {
        job.request.right = 1;
      }
      host.RenderSmart(job);
      break;
    default: {
      PF_OutData before;
      std::memcpy(&before, &out, sizeof(out));
      Check(host.Send(raw_cmd, &in_data, &out, nullptr, nullptr, nullptr, false) == PF_Err_NONE,
            "a code without a handler did not answer 0");
      Check(std::memcmp(&before, &out, sizeof(out)) == 0,
            "a code without a handler wrote out_data");
      Check(host.calls().empty(), "a code without a handler called the host");
      break;
    }
  }

  if (!host.ledger().Balanced()) {
    std::fprintf(stderr, "entry fuzzer: %s\n", host.ledger().Describe().c_str());
    Check(false, "the ledger is not balanced");
  }
  return 0;
}
