// The frei0r entry points: what a frei0r host (ffmpeg, MLT, GStreamer, ...) calls, each a thin
// adapter onto one instance record.
extern "C" {
#include <frei0r.h>
}

#include <cstring>

#include "effect_identity.h"
#include "frei0r_mapping_values.h"
#include "instance.h"

#define TIDEWARP_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

frei0r_module::Instance* InstanceOf(f0r_instance_t instance) {
  return static_cast<frei0r_module::Instance*>(instance);
}

}  // namespace

TIDEWARP_FREI0R_EXPORT int f0r_init() {
  return 1;
}

TIDEWARP_FREI0R_EXPORT void f0r_deinit() {}

TIDEWARP_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  info->name = kEffectIdentity.display_name;
  info->author = "QZ";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = static_cast<int>(kEffectIdentity.version_major);
  info->minor_version = static_cast<int>(kEffectIdentity.version_minor);
  info->num_params = frei0r_params::kCount;
  info->explanation = kEffectIdentity.description;
}

TIDEWARP_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  const frei0r_params::Info* param = frei0r_params::InfoOf(param_index);
  if (info == nullptr || param == nullptr) return;
  info->name = param->name;
  info->type = param->type == frei0r_params::Type::Bool ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE;
  info->explanation = param->explanation;
}

TIDEWARP_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  return frei0r_module::MakeInstance(width, height).release();
}

TIDEWARP_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  delete InstanceOf(instance);
}

// Every parameter is a double or a bool, which frei0r also passes as a double: a host
// that passes anything else for them breaks the API, but no value read this way can
// bring the module down.
TIDEWARP_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param,
                                                int param_index) {
  frei0r_module::Instance* s = InstanceOf(instance);
  if (s == nullptr || param == nullptr || frei0r_params::InfoOf(param_index) == nullptr) return;
  frei0r_params::SetValue(s->values, param_index, *static_cast<const f0r_param_double*>(param));
}

TIDEWARP_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param,
                                                int param_index) {
  frei0r_module::Instance* s = InstanceOf(instance);
  if (s == nullptr || param == nullptr || frei0r_params::InfoOf(param_index) == nullptr) return;
  *static_cast<f0r_param_double*>(param) = frei0r_params::GetValue(s->values, param_index);
}

TIDEWARP_FREI0R_EXPORT void f0r_update(f0r_instance_t instance, double time,
                                       const uint32_t* inframe, uint32_t* outframe) {
  if (frei0r_module::Instance* s = InstanceOf(instance)) {
    frei0r_module::Update(*s, time, inframe, outframe);
  }
}

TIDEWARP_FREI0R_EXPORT void f0r_update2(f0r_instance_t instance, double time,
                                        const uint32_t* inframe1, const uint32_t* /*inframe2*/,
                                        const uint32_t* /*inframe3*/, uint32_t* outframe) {
  f0r_update(instance, time, inframe1, outframe);
}
