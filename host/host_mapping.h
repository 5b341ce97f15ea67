// Where the host's values meet the engine's, in one place. The engine was written against
// this host's records, so most of them pass as they are; what the binding itself maps is
// here:
//   parameters   the shared table's rows as the host's parameter records: sliders in
//                pixels and pixels per second with their ranges, Direction in 16.16
//                fixed-point degrees, Tiling as a 1-based popup. The values the host hands
//                back are read by the engine's BuildOffsetInfo as they come.
//   time         the host's time (current_time / time_scale) as it passes it; the step a
//                checkout asks for is at least 1.
//   resolution   the layer at the render resolution, scaled by the downsample as the
//                engine scales the displacement.
//   pixels, rows nothing to convert: the engine's pixel records are the host's (8-bit
//                A, R, G, B, 16-bit, float) and it walks rows by the host's rowbytes. The
//                output's pixel format, which picks the kernel, is read where the pixels
//                are iterated (iterate.cpp).
#pragma once

#include <cstdint>

#include "ae_effect.h"
#include "param_table.h"

namespace host_mapping {

// A parameter record as the host's add_param takes it, from the shared table's row.
void FloatSliderDef(PF_ParamDef& def, const params::FloatSlider& spec);
void AngleDef(PF_ParamDef& def, const params::Angle& spec);
void PopupDef(PF_ParamDef& def, const params::Popup& spec);

// The time step that checkouts pass: the host's, at least 1.
int32_t TimeStep(const PF_InData* in_data);

// One side of the layer at the render resolution, at least one pixel.
int32_t ScaledSide(int32_t size, const PF_RationalScale& scale);

}  // namespace host_mapping
