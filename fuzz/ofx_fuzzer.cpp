// Fuzz target of the OpenFX plug-in driven by our test host: any depth, premultiplication
// and row order, source and output images of any small geometry against a region of
// definition of any value (NaN, infinities and huge sides included), any parameter values,
// time, frame rate, render scale, pixel aspect ratio and render window, the host's
// threads present, missing or refusing, and any one suite call failing. Images are
// allocated to their exact size, so AddressSanitizer reports any byte read or written
// beyond them. Every action must answer with a status the API allows, and leave no image,
// image memory or lock held; at Distance and Speed 0 a render of straight pixels must give
// back the source where it lies in the window.
//
// Input record (little-endian; missing bytes read as 0):
//   0 u8 depth (mod 3: byte, short, float)   1 u8 premultiplication (mod 3)
//   2 u8 source width (mod 20)   3 u8 source height (mod 20)
//   4 i8 source x offset   5 i8 source y offset   6 u8 output margin (mod 6)
//   7 u8 flags: 1 top-down rows, 2 no multi-thread suite, 4 threads refused, 8 no source
//     image, 16 the general context, 32 region of definition from the fields below, 64 the
//     host reports 3 CPUs (otherwise 1, which keeps most runs on one thread and fast)
//   8 u8 seed of the pixels   9 u8 fail the nth suite call (0: none)
//   then f64 distance, direction, speed; i32 tiling; f64 time, frame rate, render scale x,
//   y, pixel aspect ratio; i32 window x1, y1, x2, y2 (each mod 64, less 16); f64 region of
//   definition x1, y1, x2, y2
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "pictures.h"
#include "test_host.h"

extern "C" OfxPlugin* OfxGetPlugin(int nth);

namespace {

using namespace ofx_test;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "ofx_fuzzer: %s\n", what);
    std::abort();
  }
}

void CheckStatus(const char* action, OfxStatus st) {
  if (!AllowedStatus(action, st)) {
    std::fprintf(stderr, "ofx_fuzzer: %s answered %d\n", action, st);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const char* const depths[] = {"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"};
  const char* const premults[] = {"OfxImageAlphaUnPremultiplied", "OfxImageAlphaPremultiplied",
                                  "OfxImageOpaque"};
  const char* depth = depths[input.U8() % 3];
  const char* premult = premults[input.U8() % 3];
  const int w = input.U8() % 20, h = input.U8() % 20;
  const int ox = static_cast<int8_t>(input.U8()), oy = static_cast<int8_t>(input.U8());
  const int margin = input.U8() % 6;
  const uint8_t flags = input.U8();
  const uint8_t seed = input.U8();
  const uint8_t fail_at = input.U8();
  const double distance = input.F64(), direction = input.F64(), speed = input.F64();
  const int32_t tiling = input.I32();
  const double time = input.F64(), rate = input.F64(), sx = input.F64(), sy = input.F64();
  const double par = input.F64();
  int window[4];
  for (int& v : window) v = static_cast<int>(input.U8() % 64) - 16;
  OfxRectD rod{ox * 1.0, oy * 1.0, ox + w * 1.0, oy + h * 1.0};
  if (flags & 32) rod = OfxRectD{input.F64(), input.F64(), input.F64(), input.F64()};

  TestHost host;
  Check(host.Attach(OfxGetPlugin(0)), "no plug-in record");
  if (flags & 2) host.missing_suites.insert("OfxMultiThreadSuite");
  host.threads_fail = (flags & 4) != 0;
  host.cpus = (flags & 64) ? 3 : 1;
  host.FailAt(fail_at);
  CheckStatus("OfxActionLoad", host.LoadAction());
  const OfxStatus described = host.Describe();
  CheckStatus("OfxActionDescribe", described);
  const char* context =
      (flags & 16) ? "OfxImageEffectContextGeneral" : "OfxImageEffectContextFilter";
  if (described == kOfxStatOK) {
    const OfxStatus in_context = host.DescribeInContext(context);
    CheckStatus("OfxImageEffectActionDescribeInContext", in_context);
    if (in_context == kOfxStatOK) {
      OfxStatus created = kOfxStatFailed;
      Effect* e = host.CreateInstance(depth, &created);
      CheckStatus("OfxActionCreateInstance", created);
      if (created == kOfxStatOK) {
        TestHost::SetValue(e, "Distance", distance);
        TestHost::SetValue(e, "Direction", direction);
        TestHost::SetValue(e, "Speed", speed);
        TestHost::SetValue(e, "Tiling", tiling);
        for (PropertySet* p : {&e->props, &e->Source()->props, &e->Output()->props}) {
          p->Double("OfxImageEffectPropFrameRate", {rate});
          p->String("OfxImageEffectPropPreMultiplication", {premult});
        }
        e->Source()->props.Double("OfxImagePropPixelAspectRatio", {par});
        e->Source()->rod = rod;
        e->Source()->has_picture = (flags & 8) == 0;
        e->Source()->picture =
            RandomPicture(OfxRectI{ox, oy, ox + w, oy + h}, depth, seed, false, flags & 1);
        e->Source()->picture.premultiplication = premult;
        e->Output()->rod = rod;
        e->Output()->picture = Picture::Make(
            OfxRectI{ox - margin, oy - margin, ox + w + margin, oy + h + margin}, depth, flags & 1);
        e->Output()->picture.premultiplication = premult;

        PropertySet in, out;
        in.Double("OfxPropTime", {time});
        in.Double("OfxImageEffectPropRenderScale", {sx, sy}, 2);
        in.String("OfxImageEffectPropFieldToRender", {"OfxFieldNone"});
        in.Int("OfxImageEffectPropRenderWindow", {window[0], window[1], window[2], window[3]}, 4);
        in.Double("OfxImageEffectPropRegionOfInterest", {rod.x1, rod.y1, rod.x2, rod.y2}, 4);
        out.Double("OfxImageEffectPropRegionOfDefinition", {rod.x1, rod.y1, rod.x2, rod.y2}, 4);
        out.Double("OfxImageClipPropRoI_Source", {rod.x1, rod.y1, rod.x2, rod.y2}, 4);
        out.String("OfxPropName", {""});
        out.Double("OfxPropTime", {time});
        out.Int("OfxImageEffectFrameVarying", {0});
        for (const char* action :
             {"OfxImageEffectActionGetClipPreferences", "OfxImageEffectActionGetRegionOfDefinition",
              "OfxImageEffectActionGetRegionsOfInterest", "OfxImageEffectActionIsIdentity",
              "OfxImageEffectActionBeginSequenceRender"}) {
          CheckStatus(action, host.Call(action, e->Handle(), &in, &out));
        }
        const Picture before = e->Source()->picture;
        const OfxStatus rendered =
            host.Call("OfxImageEffectActionRender", e->Handle(), &in, nullptr);
        CheckStatus("OfxImageEffectActionRender", rendered);
        CheckStatus("OfxImageEffectActionEndSequenceRender",
                    host.Call("OfxImageEffectActionEndSequenceRender", e->Handle(), &in, nullptr));
        Check(host.ledger.images_out == 0, "an image left held");
        Check(host.ledger.memory_out == 0, "image memory left allocated");
        Check(host.ledger.locks_out == 0, "image memory left locked");
        // Still at scale 1 over a region that is the source's bounds: a copy.
        const bool still = distance == 0.0 && (speed == 0.0 || time == 0.0) && sx == 1.0 &&
                           sy == 1.0 && (par == 1.0 || par == 0.0) && (flags & (8 | 32)) == 0 &&
                           std::strcmp(premult, "OfxImageAlphaPremultiplied") != 0 && w > 0 &&
                           h > 0 && !host.faulted();
        if (still) {
          Check(rendered == kOfxStatOK, "a still render failed");
          const Picture& o = e->Output()->picture;
          for (int y = std::max(window[1], oy); y < std::min(window[3], oy + h); ++y) {
            for (int x = std::max(window[0], ox); x < std::min(window[2], ox + w); ++x) {
              for (int c = 0; c < 4; ++c) {
                const double a = o.Channel(x, y, c), b = before.Channel(x, y, c);
                Check(a == b || (std::isnan(a) && std::isnan(b)), "a still render moved pixels");
              }
            }
          }
        }
      }
      CheckStatus("OfxActionDestroyInstance", host.DestroyInstance(e));
    }
  }
  CheckStatus("OfxActionUnload", host.Unload());
  return 0;
}
