#include "iterate.h"

#include "ae_suites.h"
#include "fill.h"
#include "suite_handler.h"

namespace {

// The output's pixel format, or 8-bit when the host cannot tell. The World Suite is
// acquired directly, not through the handler, and only the pointer it hands back counts.
PF_PixelFormat OutputFormat(SPBasicSuite* basic, PF_LayerDef* output) {
  PF_PixelFormat format = PF_PixelFormat_ARGB32;
  const void* suite = nullptr;
  basic->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite);
  if (suite != nullptr) {
    static_cast<const PF_WorldSuite2*>(suite)->PF_GetPixelFormat(output, &format);
    basic->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
  }
  return format;
}

}  // namespace

PF_Err IteratePixels(PF_InData* in_data, OffsetInfo& offset_info, PF_LayerDef* output) {
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const PF_PixelFormat format = OutputFormat(in_data->pica_basicP, output);
  void* const refcon = &offset_info;
  const int32_t rows = output->height;

  // The one place where the pixel depth picks the kernel.
  switch (format) {
    case PF_PixelFormat_ARGB64:
      return suites.Iterate16Suite2()->iterate(in_data, 0, rows, output, nullptr, refcon,
                                               FillFunc<PF_Pixel16>, output);
    case PF_PixelFormat_ARGB128:
      return suites.IterateFloatSuite1()->iterate(in_data, 0, rows, output, nullptr, refcon,
                                                  FillFunc<PF_PixelFloat>, output);
    case PF_PixelFormat_ARGB32:
    default:
      return suites.Iterate8Suite2()->iterate(in_data, 0, rows, output, nullptr, refcon,
                                              FillFunc<PF_Pixel>, output);
  }
}
