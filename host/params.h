// The effect's controls and the query of whether its output moves with time.
#pragma once

#include "ae_effect.h"
#include "param_index.h"

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err QueryDynamicFlags(PF_InData* in_data, PF_OutData* out_data);
