// The plug-in module for the compositing host's effect API (declared by our stand-in SDK in
// sdk/; headless/ loads it, and the tidewarp tool renders through that). An adapter from
// the host's commands onto the engine (engine/) and the shared parameter table
// (engine/param_table.h). The module exports exactly its two entry functions, at the end
// of this file, which dispatches each command to its section:
//   effect_identity.h  who the effect is: names, version, flags, About text
//   host_mapping.*     the mapping of the host's values: the table's rows as parameter
//                      records, the time step, the layer at the render resolution
//   params.*           the parameter list (ParamsSetup) and the dynamic flags
//   render.*           the classic render and the smart pre-render and render
//   iterate.*          the output's pixel format and the iterate suites over its rows
#include <string>

#include "ae_effect.h"
#include "ae_smart_render.h"
#include "effect_identity.h"
#include "params.h"
#include "render.h"
#include "suite_handler.h"

#define TIDEWARP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Handler = PF_Err (*)(PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void*);

// ---- 1. Identity ----

PF_Err About(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef**, PF_LayerDef*, void*) {
  const EffectIdentity& id = kEffectIdentity;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  const PF_ANSICallbacksSuite1* ansi = suites.ANSICallbacksSuite1();
  const std::string format =
      std::string(id.display_name) + " v%d.%d.%d - " + id.category + "\r" + id.description;
  ansi->sprintf(out_data->return_msg, format.c_str(), static_cast<int>(id.version_major),
                static_cast<int>(id.version_minor), static_cast<int>(id.version_bug));
  return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData*, PF_OutData* out_data, PF_ParamDef**, PF_LayerDef*, void*) {
  out_data->my_version = EffectVersion(kEffectIdentity);
  out_data->out_flags = kEffectIdentity.out_flags;
  out_data->out_flags2 = kEffectIdentity.out_flags2;
  return PF_Err_NONE;
}

// ---- 2. Parameters from the table ----

PF_Err OnParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef**, PF_LayerDef*, void*) {
  return ParamsSetup(in_data, out_data);
}

// ---- 3. Instance life ----

// Nothing: the module keeps nothing between commands and answers no sequence command;
// every command reads what it needs from the host.

// ---- 4. Host values through the mapping ----

// A render's values are checked out by the render and read by the engine as they come;
// this is the one value read outside a render: whether Speed lets the output stand still.
PF_Err OnQueryDynamicFlags(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef**, PF_LayerDef*,
                           void*) {
  return QueryDynamicFlags(in_data, out_data);
}

// ---- 5. Render ----

PF_Err OnRender(PF_InData* in_data, PF_OutData*, PF_ParamDef** params, PF_LayerDef* output, void*) {
  return Render(in_data, params, output);
}

PF_Err OnSmartPreRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                        PF_LayerDef*, void* extra) {
  return SmartPreRender(in_data, out_data, params, static_cast<PF_PreRenderExtra*>(extra));
}

PF_Err OnSmartRender(PF_InData* in_data, PF_OutData*, PF_ParamDef**, PF_LayerDef*, void* extra) {
  return SmartRender(in_data, static_cast<PF_SmartRenderExtra*>(extra));
}

// ---- 6. Entry points ----

// Registration, and the command entry point with its dispatch table and the guard that
// keeps exceptions inside the module.

// Indexed by command code; codes without a handler are answered with PF_Err_NONE.
constexpr Handler kHandlers[PF_Cmd_NUM_CMDS] = {
    /* 0 PF_Cmd_ABOUT */ About,
    /* 1 PF_Cmd_GLOBAL_SETUP */ GlobalSetup,
    nullptr,
    nullptr,
    /* 4 PF_Cmd_PARAMS_SETUP */ OnParamsSetup,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    /* 11 PF_Cmd_RENDER */ OnRender,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    /* 18 PF_Cmd_QUERY_DYNAMIC_FLAGS */ OnQueryDynamicFlags,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    /* 23 PF_Cmd_SMART_PRE_RENDER */ OnSmartPreRender,
    /* 24 PF_Cmd_SMART_RENDER */ OnSmartRender,
};

}  // namespace

TIDEWARP_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr,
                                                PF_PluginDataCB2 inPluginDataCallBackPtr,
                                                SPBasicSuite* /*inSPBasicSuitePtr*/,
                                                const char* /*inHostName*/,
                                                const char* /*inHostVersion*/) {
  const EffectIdentity& id = kEffectIdentity;
  return inPluginDataCallBackPtr(inPtr, id.display_name, id.match_name, id.category, id.entry_point,
                                 id.kind, id.api_major, id.api_minor, id.reserved_info,
                                 id.support_url);
}

TIDEWARP_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                  PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  // Taken as unsigned, a negative code is out of range too.
  if (static_cast<uint32_t>(cmd) >= PF_Cmd_NUM_CMDS) return PF_Err_NONE;
  const Handler handler = kHandlers[cmd];
  if (handler == nullptr) return PF_Err_NONE;

  // No exception may reach the host: an integer is the host's error code, anything else
  // means the command could not be trusted to have completed.
  try {
    return handler(in_data, out_data, params, output, extra);
  } catch (PF_Err err) {
    return err;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}
