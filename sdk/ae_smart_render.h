// Stand-in for the host's smart-render records: the pre-render negotiation of what part
// of the layer is rendered and what input it needs, and the render that follows it.
#pragma once

#include <cstdint>

#include "ae_effect.h"

extern "C" {

struct PF_RenderRequest {
  PF_LRect rect;  // the part of the layer wanted, in layer pixels at the render resolution
  int32_t field;
  int32_t channel_mask;
  bool preserve_rgb_of_zero_alpha;
  char unused[3];
  int32_t reserved[4];
};

struct PF_CheckoutResult {
  PF_LRect result_rect;      // what the host will supply
  PF_LRect max_result_rect;  // what it could supply at most
  double par;
  int32_t solid;
  int32_t ref_width;
  int32_t ref_height;
  int32_t reserved[6];
};

typedef void (*PF_DeletePreRenderDataFunc)(void* pre_render_data);

struct PF_PreRenderInput {
  PF_RenderRequest output_request;
  int16_t bitdepth;
  int16_t reserved;
};

struct PF_PreRenderOutput {
  PF_LRect result_rect;
  PF_LRect max_result_rect;
  bool solid;
  bool reserved;
  int16_t flags;
  void* pre_render_data;  // owned by the host once handed over
  PF_DeletePreRenderDataFunc delete_pre_render_data_func;
};

struct PF_PreRenderCallbacks {
  PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t checkout_id,
                           const PF_RenderRequest* req, int32_t what_time, int32_t time_step,
                           uint32_t time_scale, PF_CheckoutResult* result);
};

struct PF_PreRenderExtra {
  PF_PreRenderInput* input;
  PF_PreRenderOutput* output;
  PF_PreRenderCallbacks* cb;
};

struct PF_SmartRenderInput {
  PF_RenderRequest output_request;
  int16_t bitdepth;
  int16_t reserved;
  void* pre_render_data;  // the block the effect left at pre-render
};

struct PF_SmartRenderCallbacks {
  PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, int32_t checkout_id,
                                  PF_EffectWorld** pixels);
  PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, int32_t checkout_id);
  PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
};

struct PF_SmartRenderExtra {
  PF_SmartRenderInput* input;
  PF_SmartRenderCallbacks* cb;
};

}  // extern "C"
