// The per-render offset record: all floating-point work of a render done once, so that
// the per-pixel code sees only integers and two fixed fractions.
#pragma once

#include <cstdint>

#include "ae_effect.h"

struct OffsetInfo {
  int32_t tiling;   // a TilingMode, as the host reported it
  int32_t shift_x;  // whole-pixel sampling shift
  int32_t shift_y;
  double frac_x;  // 0, or within [1/4096, 4095/4096]
  double frac_y;
  bool whole_shift;        // both fractions are 0: the copy path
  const PF_LayerDef* src;  // borrowed for the render; null when there is none
  int32_t src_left;        // layer position of the source image's first pixel
  int32_t src_top;
  int32_t src_width;  // source columns and rows that may be read; 0 without a source
  int32_t src_height;
  int32_t layer_width;  // the layer at the render resolution: the period or bound of wrapping
  int32_t layer_height;
  int32_t out_left;  // layer position of the output image's first pixel, set by the render
  int32_t out_top;
};

// Reads entries 1 to 4 of params (Distance, Direction, Speed, Tiling) and of in_data
// current_time, time_scale, downsample_x and downsample_y. Leaves out_left and out_top
// as they were.
void BuildOffsetInfo(const PF_InData* in_data, PF_ParamDef* const* params, const PF_LayerDef* src,
                     const PF_LRect& src_rect, int32_t layer_width, int32_t layer_height,
                     OffsetInfo& offset_info);
