#include "params.h"

#include <cstring>

#include "ae_effect.h"
#include "param_table.h"

namespace {

void SetName(PF_ParamDef& def, const char* name) {
  std::strncpy(def.name, name, sizeof(def.name) - 1);
}

void FloatSlider(PF_ParamDef& def, const params::FloatSlider& spec) {
  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_FLOAT_SLIDER;
  def.uu.id = spec.index;
  SetName(def, spec.name);
  def.u.fs_d.valid_min = spec.valid_min;
  def.u.fs_d.valid_max = spec.valid_max;
  def.u.fs_d.slider_min = spec.slider_min;
  def.u.fs_d.slider_max = spec.slider_max;
  def.u.fs_d.dephault = spec.dephault;
  def.u.fs_d.value = spec.dephault;
  def.u.fs_d.precision = spec.precision;
  def.u.fs_d.display_flags = 0;
}

void Angle(PF_ParamDef& def, const params::Angle& spec) {
  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_ANGLE;
  def.uu.id = spec.index;
  SetName(def, spec.name);
  def.u.ad.value = spec.dephault_degrees * 65536;
  def.u.ad.dephault = spec.dephault_degrees * 65536;
}

void Popup(PF_ParamDef& def, const params::Popup& spec) {
  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_POPUP;
  def.uu.id = spec.index;
  SetName(def, spec.name);
  def.u.pd.num_choices = spec.num_choices;
  def.u.pd.dephault = spec.dephault;
  def.u.pd.value = spec.dephault;
  def.u.pd.names = spec.choices;
}

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
  PF_ParamDef def;
  const auto add = [&] { return in_data->inter.add_param(in_data->effect_ref, -1, &def); };

  FloatSlider(def, params::kDistance);
  if (const PF_Err err = add()) return err;

  // A failure to add Direction does not stop the list; it is reported at the end,
  // unless a later add fails and replaces it.
  Angle(def, params::kDirection);
  const PF_Err direction_err = add();

  FloatSlider(def, params::kSpeed);
  if (const PF_Err err = add()) return err;

  Popup(def, params::kTiling);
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
