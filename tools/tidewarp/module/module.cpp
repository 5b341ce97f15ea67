#include "module.h"

#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "effect_params.h"
#include "errors.h"
#include "terminal_text.h"

namespace tidewarp {
namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// The flag names of one flags field, lowest bit first; bits without a name show as such.
std::string FlagNames(int32_t flags, const std::vector<std::pair<int32_t, const char*>>& names) {
  std::string text = Hex(static_cast<uint32_t>(flags));
  uint32_t named = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const uint32_t mask = 1u << bit;
    if ((static_cast<uint32_t>(flags) & mask) == 0) continue;
    for (const auto& [value, name] : names) {
      if (static_cast<uint32_t>(value) == mask) {
        text += std::string(" ") + name;
        named |= mask;
      }
    }
    if ((named & mask) == 0) text += " bit" + std::to_string(bit);
  }
  return text;
}

std::string FourCharacters(int32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((static_cast<uint32_t>(code) >> shift) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

std::string StageName(uint32_t stage) {
  switch (stage) {
    case PF_Stage_DEVELOP:
      return "develop";
    case PF_Stage_ALPHA:
      return "alpha";
    case PF_Stage_BETA:
      return "beta";
    case PF_Stage_RELEASE:
      return "release";
  }
  return "stage " + std::to_string(stage);
}

void Line(std::ostream& out, const char* label, const std::string& value) {
  char padded[24];
  std::snprintf(padded, sizeof padded, "%-15s", label);
  out << padded << Printable(value) << "\n";
}

}  // namespace

std::string VersionText(uint32_t v) {
  return std::to_string((v >> 19) & 0x7) + "." + std::to_string((v >> 15) & 0xF) + "." +
         std::to_string((v >> 11) & 0xF) + " " + StageName((v >> 9) & 0x3) + ", build " +
         std::to_string(v & 0x1FF) + " (" + Hex(v) + ")";
}

Module::Module(const std::string& path) : path_(path) {
  try {
    host_ = std::make_unique<headless::Host>(path);
  } catch (const std::exception& e) {
    throw ModuleError(std::string("the module does not load: ") + e.what());
  }
  const PF_Err registered = host_->Register();
  if (registered != PF_Err_NONE) {
    throw ModuleError("the module's registration (PluginDataEntryFunction2) returned code " +
                      CodeName(registered));
  }
  if (!host_->registration().called) {
    throw ModuleError(
        "the module's registration (PluginDataEntryFunction2) returned without registering");
  }
  CheckCommand(PF_Cmd_GLOBAL_SETUP, host_->GlobalSetup(&global_));
  PF_OutData params{};
  CheckCommand(PF_Cmd_PARAMS_SETUP, host_->ParamsSetup(&params));
  const auto added = host_->params().size();
  if (params.num_params < 0 || static_cast<size_t>(params.num_params) != added) {
    throw ModuleError("the module's ParamsSetup reported " + std::to_string(params.num_params) +
                      " parameters but the host holds " + std::to_string(added) +
                      " (the input layer and " + std::to_string(added - 1) + " added)");
  }
}

std::string CommandName(PF_Cmd cmd) {
  const char* name = "command";
  switch (cmd) {
    case PF_Cmd_ABOUT:
      name = "About";
      break;
    case PF_Cmd_GLOBAL_SETUP:
      name = "GlobalSetup";
      break;
    case PF_Cmd_PARAMS_SETUP:
      name = "ParamsSetup";
      break;
    case PF_Cmd_RENDER:
      name = "classic render";
      break;
    case PF_Cmd_QUERY_DYNAMIC_FLAGS:
      name = "QueryDynamicFlags";
      break;
    case PF_Cmd_SMART_PRE_RENDER:
      name = "smart pre-render";
      break;
    case PF_Cmd_SMART_RENDER:
      name = "smart render";
      break;
  }
  return std::string(name) + " (command " + std::to_string(cmd) + ")";
}

std::string CodeName(PF_Err err) {
  const char* name = nullptr;
  switch (err) {
    case PF_Err_NONE:
      name = "PF_Err_NONE";
      break;
    case PF_Err_OUT_OF_MEMORY:
      name = "PF_Err_OUT_OF_MEMORY";
      break;
    case PF_Err_INTERNAL_STRUCT_DAMAGED:
      name = "PF_Err_INTERNAL_STRUCT_DAMAGED";
      break;
    case PF_Err_INVALID_INDEX:
      name = "PF_Err_INVALID_INDEX";
      break;
    case PF_Err_UNRECOGNIZED_PARAM_TYPE:
      name = "PF_Err_UNRECOGNIZED_PARAM_TYPE";
      break;
    case PF_Err_INVALID_CALLBACK:
      name = "PF_Err_INVALID_CALLBACK";
      break;
    case PF_Err_BAD_CALLBACK_PARAM:
      name = "PF_Err_BAD_CALLBACK_PARAM";
      break;
  }
  return std::to_string(err) + (name != nullptr ? std::string(" (") + name + ")" : "");
}

void CheckCommand(PF_Cmd cmd, PF_Err err, const std::string& context) {
  if (err == PF_Err_NONE) return;
  throw ModuleError("the module's " + CommandName(cmd) + " returned code " + CodeName(err) +
                    context);
}

// What a user looks for first (the effect, its version and its parameters), then how it
// registers and the flags it declares.
void PrintInfo(Module& module, std::ostream& out) {
  const headless::Registration& r = module.host().registration();
  const PF_OutData& global = module.global_setup();
  Line(out, "display name", r.display_name);
  Line(out, "version", VersionText(global.my_version));
  Line(out, "category", r.category);
  Line(out, "module", module.path());

  PF_OutData about{};
  CheckCommand(PF_Cmd_ABOUT, module.host().About(&about));
  std::string message(about.return_msg);
  const char* label = "about";
  for (size_t start = 0; start <= message.size();) {
    size_t end = message.find_first_of("\r\n", start);
    if (end == std::string::npos) end = message.size();
    Line(out, label, message.substr(start, end - start));
    label = "";
    start = end + 1;
  }

  out << "parameters\n";
  PrintParams(module.host().params(), out);

  Line(out, "match name", r.match_name);
  Line(out, "entry point", r.entry_point);
  Line(out, "kind",
       "'" + FourCharacters(r.kind) + "' (" + Hex(static_cast<uint32_t>(r.kind)) + ")");
  Line(out, "support URL", r.support_url.empty() ? "(none)" : r.support_url);
  Line(out, "out_flags",
       FlagNames(global.out_flags, {{PF_OutFlag_NON_PARAM_VARY, "NON_PARAM_VARY"},
                                    {PF_OutFlag_DEEP_COLOR_AWARE, "DEEP_COLOR_AWARE"}}));
  Line(out, "out_flags2",
       FlagNames(global.out_flags2,
                 {{PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS, "SUPPORTS_QUERY_DYNAMIC_FLAGS"},
                  {PF_OutFlag2_SUPPORTS_SMART_RENDER, "SUPPORTS_SMART_RENDER"},
                  {PF_OutFlag2_FLOAT_COLOR_AWARE, "FLOAT_COLOR_AWARE"},
                  {PF_OutFlag2_SUPPORTS_THREADED_RENDERING, "SUPPORTS_THREADED_RENDERING"}}));
  Line(out, "API version", std::to_string(r.api_major) + "." + std::to_string(r.api_minor));
  Line(out, "reserved info", std::to_string(r.reserved_info));
}

nlohmann::json ModuleJson(Module& module) {
  const headless::Registration& r = module.host().registration();
  const PF_OutData& global = module.global_setup();
  PF_OutData about{};
  CheckCommand(PF_Cmd_ABOUT, module.host().About(&about));
  return {{"module", module.path()},
          {"display_name", r.display_name},
          {"match_name", r.match_name},
          {"category", r.category},
          {"entry_point", r.entry_point},
          {"kind", FourCharacters(r.kind)},
          {"api_version", std::to_string(r.api_major) + "." + std::to_string(r.api_minor)},
          {"support_url", r.support_url},
          {"version", VersionText(global.my_version)},
          {"out_flags", Hex(static_cast<uint32_t>(global.out_flags))},
          {"out_flags2", Hex(static_cast<uint32_t>(global.out_flags2))},
          {"about", std::string(about.return_msg)},
          {"parameters", ParamsJson(module.host().params())}};
}

}  // namespace tidewarp
