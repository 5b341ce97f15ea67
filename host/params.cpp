#include "params.h"

#include <cstring>

#include "ae_effect.h"
#include "host_mapping.h"
#include "param_table.h"

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
  PF_ParamDef def;
  const auto add = [&] { return in_data->inter.add_param(in_data->effect_ref, -1, &def); };

  host_mapping::FloatSliderDef(def, params::kDistance);
  if (const PF_Err err = add()) return err;

  // A failure to add Direction does not stop the list; it is reported at the end,
  // unless a later add fails and replaces it.
  host_mapping::AngleDef(def, params::kDirection);
  const PF_Err direction_err = add();

  host_mapping::FloatSliderDef(def, params::kSpeed);
  if (const PF_Err err = add()) return err;

  host_mapping::PopupDef(def, params::kTiling);
  if (const PF_Err err = add()) return err;

  out_data->num_params = PARAM_COUNT;
  return direction_err;
}

PF_Err QueryDynamicFlags(PF_InData* in_data, PF_OutData* out_data) {
  PF_ParamDef speed;
  std::memset(&speed, 0, sizeof(speed));
  const PF_Err checkout_err =
      in_data->inter.checkout_param(in_data->effect_ref, PARAM_SPEED, in_data->current_time,
                                    in_data->time_step, in_data->time_scale, &speed);
  if (checkout_err != PF_Err_NONE) {
    // Without the value, assume it moves.
    out_data->out_flags |= PF_OutFlag_NON_PARAM_VARY;
    return checkout_err;
  }
  const double value = speed.u.fs_d.value;
  const PF_Err checkin_err = in_data->inter.checkin_param(in_data->effect_ref, &speed);

  // Only Speed moves the image with time; NaN compares unequal and counts as moving.
  if (value == 0.0) {
    out_data->out_flags &= ~PF_OutFlag_NON_PARAM_VARY;
  } else {
    out_data->out_flags |= PF_OutFlag_NON_PARAM_VARY;
  }
  return checkin_err;
}
