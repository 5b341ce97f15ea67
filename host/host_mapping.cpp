#include "host_mapping.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace host_mapping {
namespace {

// A cleared record of `type` with the row's id and name; the caller fills in the rest.
void StartDef(PF_ParamDef& def, PF_ParamType type, int32_t id, const char* name) {
  std::memset(&def, 0, sizeof(def));
  def.param_type = type;
  def.uu.id = id;
  std::strncpy(def.name, name, sizeof(def.name) - 1);
}

}  // namespace

void FloatSliderDef(PF_ParamDef& def, const params::FloatSlider& spec) {
  StartDef(def, PF_Param_FLOAT_SLIDER, spec.index, spec.name);
  def.u.fs_d.valid_min = spec.valid_min;
  def.u.fs_d.valid_max = spec.valid_max;
  def.u.fs_d.slider_min = spec.slider_min;
  def.u.fs_d.slider_max = spec.slider_max;
  def.u.fs_d.dephault = spec.dephault;
  def.u.fs_d.value = spec.dephault;
  def.u.fs_d.precision = spec.precision;
  def.u.fs_d.display_flags = 0;
}

void AngleDef(PF_ParamDef& def, const params::Angle& spec) {
  StartDef(def, PF_Param_ANGLE, spec.index, spec.name);
  def.u.ad.value = spec.dephault_degrees * 65536;
  def.u.ad.dephault = spec.dephault_degrees * 65536;
}

void PopupDef(PF_ParamDef& def, const params::Popup& spec) {
  StartDef(def, PF_Param_POPUP, spec.index, spec.name);
  def.u.pd.num_choices = spec.num_choices;
  def.u.pd.dephault = spec.dephault;
  def.u.pd.value = spec.dephault;
  def.u.pd.names = spec.choices;
}

int32_t TimeStep(const PF_InData* in_data) {
  return std::max(in_data->time_step, 1);
}

// The denominator is read as BuildOffsetInfo reads it, unsigned with 0 counting as 1, so
// that the layer and the displacement are scaled by the same factor for every denominator.
int32_t ScaledSide(int32_t size, const PF_RationalScale& scale) {
  const double den = scale.den == 0 ? 1.0 : static_cast<double>(scale.den);
  const double scaled = static_cast<double>(size) * scale.num / den + 0.5;
  // Kept within int32 before truncating: a size and factor from the host that overflow
  // it must not make the conversion undefined.
  const double bounded = std::clamp(scaled, double{std::numeric_limits<int32_t>::min()},
                                    double{std::numeric_limits<int32_t>::max()});
  return std::max(static_cast<int32_t>(bounded), 1);
}

}  // namespace host_mapping
