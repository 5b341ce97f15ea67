// The render commands: the classic render, and the smart pre-render and render.
#pragma once

#include "ae_effect.h"
#include "ae_smart_render.h"

// What SmartPreRender leaves for SmartRender through the host.
struct PreRenderData {
  PF_LRect src_rect;    // the part of the layer the input image covers
  int32_t layer_width;  // the layer at the render resolution
  int32_t layer_height;
};

// Frees a block that SmartPreRender handed to the host; null is ignored.
void DeletePreRenderData(void* pre_render_data);

PF_Err Render(PF_InData* in_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err SmartPreRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                      PF_PreRenderExtra* extra);
PF_Err SmartRender(PF_InData* in_data, PF_SmartRenderExtra* extra);
