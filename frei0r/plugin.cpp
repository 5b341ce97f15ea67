// The frei0r module, for ffmpeg, MLT/Kdenlive, GStreamer (gst-frei0r) and the other frei0r
// hosts: an adapter from frei0r's C API onto the engine (engine/) and the shared parameter
// table (engine/param_table.h). frei0r's API is flat, every f0r_ function an export, so
// each section below holds its own exports, each a thin adapter onto one instance record:
//   frei0r_mapping.*         the mapping of frei0r's values: the engine's records for a
//                            frame, and the entry to the mapping's three parts,
//   frei0r_mapping_values.*  the parameters: frei0r's 0 to 1 against the controls' units
//   (engine/host_time.*)     the host's time as an exact fraction of a second
//   frei0r_mapping_pixels.h  frei0r's R, G, B, A against the engine's A, R, G, B
//   instance.*               an instance: its frame size, values, scratch frame, threads,
//                            and its render
//   kdenlive/                Kdenlive's description of the filter's controls
extern "C" {
#include <frei0r.h>
}

#include <cstring>

#include "effect_identity.h"
#include "frei0r_mapping.h"
#include "instance.h"

#define TIDEWARP_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

frei0r_module::Instance* InstanceOf(f0r_instance_t instance) {
  return static_cast<frei0r_module::Instance*>(instance);
}

}  // namespace

// ---- 1. Identity ----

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

// ---- 2. Parameters from the table ----

// The table's four controls by their names, then the module's own two; the explanations
// state the mapping (frei0r_mapping_values.cpp).
TIDEWARP_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int param_index) {
  const frei0r_params::Info* param = frei0r_params::InfoOf(param_index);
  if (info == nullptr || param == nullptr) return;
  info->name = param->name;
  info->type = param->type == frei0r_params::Type::Bool ? F0R_PARAM_BOOL : F0R_PARAM_DOUBLE;
  info->explanation = param->explanation;
}

// ---- 3. Instance life ----

TIDEWARP_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  return frei0r_module::MakeInstance(width, height).release();
}

TIDEWARP_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  delete InstanceOf(instance);
}

// ---- 4. Host values through the mapping ----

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

// ---- 5. Render ----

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

// ---- 6. Entry points ----

// The module's load and unload: nothing to set up, nothing kept between instances.

TIDEWARP_FREI0R_EXPORT int f0r_init() {
  return 1;
}

TIDEWARP_FREI0R_EXPORT void f0r_deinit() {}
