// Renders a completed OffsetInfo into the output image through the host's iterate suites.
#pragma once

#include "ae_effect.h"
#include "offset_info.h"

PF_Err IteratePixels(PF_InData* in_data, OffsetInfo& offset_info, PF_LayerDef* output);
