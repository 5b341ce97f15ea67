#include "render.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host_mapping.h"
#include "iterate.h"
#include "offset_info.h"
#include "param_index.h"

namespace {

// Keeps the input image checked out for as long as FillFunc may read it, and checks it
// in on every way out of SmartRender, an exception from the iteration included.
class InputCheckout {
 public:
  InputCheckout(PF_SmartRenderCallbacks* cb, PF_ProgPtr effect_ref) : cb_(cb), ref_(effect_ref) {
    code_ = cb_->checkout_layer_pixels(ref_, 0, &world_);
  }
  ~InputCheckout() {
    if (code_ == PF_Err_NONE) cb_->checkin_layer_pixels(ref_, 0);
  }
  InputCheckout(const InputCheckout&) = delete;
  InputCheckout& operator=(const InputCheckout&) = delete;

  // The source image, or none when the checkout failed.
  PF_EffectWorld* source() const { return code_ == PF_Err_NONE ? world_ : nullptr; }

 private:
  PF_SmartRenderCallbacks* cb_;
  PF_ProgPtr ref_;
  PF_EffectWorld* world_ = nullptr;
  PF_Err code_ = PF_Err_NONE;
};

}  // namespace

void DeletePreRenderData(void* pre_render_data) {
  delete static_cast<PreRenderData*>(pre_render_data);
}

PF_Err Render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output) {
  PF_LayerDef* input = &params[PARAM_INPUT]->u.ld;
  OffsetInfo info;
  std::memset(&info, 0, sizeof(info));
  BuildOffsetInfo(in_data, params, input, PF_LRect{0, 0, input->width, input->height}, input->width,
                  input->height, info);
  info.out_left = 0;
  info.out_top = 0;
  return IteratePixels(in_data, info, output);
}

PF_Err SmartPreRender(PF_InData* in_data, PF_OutData* /*out_data*/, PF_ParamDef* /*params*/[],
                      PF_PreRenderExtra* extra) {
  const int32_t width = host_mapping::ScaledSide(in_data->width, in_data->downsample_x);
  const int32_t height = host_mapping::ScaledSide(in_data->height, in_data->downsample_y);

  const PF_RenderRequest& asked = extra->input->output_request;
  PF_PreRenderOutput& out = *extra->output;
  out.result_rect.left = std::max(asked.rect.left, 0);
  out.result_rect.top = std::max(asked.rect.top, 0);
  out.result_rect.right = std::min(asked.rect.right, width);
  out.result_rect.bottom = std::min(asked.rect.bottom, height);
  out.max_result_rect = PF_LRect{0, 0, width, height};
  out.solid = false;

  // Any output pixel may sample anywhere in the layer, so the whole layer is asked for,
  // whatever part of the output is wanted.
  PF_RenderRequest input_request = asked;
  input_request.rect = PF_LRect{0, 0, width, height};

  PF_CheckoutResult checkout;
  std::memset(&checkout, 0, sizeof(checkout));
  extra->cb->checkout_layer(in_data->effect_ref, PARAM_INPUT, 0, &input_request,
                            in_data->current_time, host_mapping::TimeStep(in_data),
                            in_data->time_scale, &checkout);

  // Out of memory hands over no block; the smart render that follows then fails.
  PreRenderData* block = new (std::nothrow) PreRenderData;
  if (block != nullptr) {
    block->src_rect = checkout.result_rect;
    block->layer_width = width;
    block->layer_height = height;
    out.pre_render_data = block;
    out.delete_pre_render_data_func = DeletePreRenderData;
  }
  return PF_Err_NONE;
}

PF_Err SmartRender(PF_InData* in_data, PF_SmartRenderExtra* extra) {
  PF_ProgPtr ref = in_data->effect_ref;
  const InputCheckout input(extra->cb, ref);

  PF_EffectWorld* output = nullptr;
  if (const PF_Err err = extra->cb->checkout_output(ref, &output); err != PF_Err_NONE) return err;
  if (output == nullptr) return PF_Err_NONE;

  const int32_t time_step = host_mapping::TimeStep(in_data);
  PF_ParamDef records[PARAM_COUNT];
  std::memset(records, 0, sizeof(records));
  PF_ParamDef* params[PARAM_COUNT] = {};
  bool all_params = true;
  for (int i = PARAM_DISTANCE; i <= PARAM_TILING; ++i) {
    const PF_Err err = in_data->inter.checkout_param(ref, i, in_data->current_time, time_step,
                                                     in_data->time_scale, &records[i]);
    if (err == PF_Err_NONE) {
      params[i] = &records[i];
    } else {
      all_params = false;
    }
  }

  OffsetInfo info;
  std::memset(&info, 0, sizeof(info));
  const auto* block = static_cast<const PreRenderData*>(extra->input->pre_render_data);
  const bool render = all_params && block != nullptr;
  if (render) {
    BuildOffsetInfo(in_data, params, input.source(), block->src_rect, block->layer_width,
                    block->layer_height, info);
    const PF_LRect& rect = extra->input->output_request.rect;
    info.out_left = std::max(rect.left, 0);
    info.out_top = std::max(rect.top, 0);
  }

  // BuildOffsetInfo has copied what it needs; the values go back before the pixels.
  for (int i = PARAM_DISTANCE; i <= PARAM_TILING; ++i) {
    if (params[i] != nullptr) in_data->inter.checkin_param(ref, params[i]);
  }

  if (!render) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  return IteratePixels(in_data, info, output);
}
