#include "params.h"

#include <cstring>

#include "ae_effect.h"

namespace {

void SetName(PF_ParamDef& def, const char* name) {
  std::strncpy(def.name, name, sizeof(def.name) - 1);
}

void FloatSlider(PF_ParamDef& def, int32_t id, const char* name, float slider_min,
                 float slider_max) {
  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_FLOAT_SLIDER;
  def.uu.id = id;
  SetName(def, name);
  def.u.fs_d.valid_min = -30000.0f;
  def.u.fs_d.valid_max = 30000.0f;
  def.u.fs_d.slider_min = slider_min;
  def.u.fs_d.slider_max = slider_max;
  def.u.fs_d.dephault = 0.0f;
  def.u.fs_d.value = 0.0;
  def.u.fs_d.precision = 1;
  def.u.fs_d.display_flags = 0;
}

void Angle(PF_ParamDef& def) {
  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_ANGLE;
  def.uu.id = PARAM_DIRECTION;
  SetName(def, "Direction");
  def.u.ad.value = 90 << 16;
  def.u.ad.dephault = 90 << 16;
}

void TilingPopup(PF_ParamDef& def) {
  std::memset(&def, 0, sizeof(def));
  def.param_type = PF_Param_POPUP;
  def.uu.id = PARAM_TILING;
  SetName(def, "Tiling");
  def.u.pd.num_choices = 4;
  def.u.pd.dephault = 2;  // Repeat
  def.u.pd.value = 2;
  def.u.pd.names = "Off|Repeat|Mirror|Slide";
}

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
  PF_ParamDef def;
  const auto add = [&] { return in_data->inter.add_param(in_data->effect_ref, -1, &def); };

  FloatSlider(def, PARAM_DISTANCE, "Distance", 0.0f, 2000.0f);
  if (const PF_Err err = add()) return err;

  // A failure to add Direction does not stop the list; it is reported at the end,
  // unless a later add fails and replaces it.
  Angle(def);
  const PF_Err direction_err = add();

  FloatSlider(def, PARAM_SPEED, "Speed", -1000.0f, 1000.0f);
  if (const PF_Err err = add()) return err;

  TilingPopup(def);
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
