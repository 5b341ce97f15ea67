// The effect's controls as the module declared them in ParamsSetup, and the values of a
// render checked against them the way the host's controls check what a user enters.
#pragma once

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <vector>

#include "ae_effect.h"
#include "headless_host.h"
#include "render_options.h"

namespace tidewarp {

struct DeclaredParams {
  PF_ParamDef distance, direction, speed, tiling;
  std::vector<std::string> tiling_choices;  // in popup order, value 1 first
};

// A popup choice as it is typed on the command line: in lower case.
std::string ChoiceName(std::string choice);

// Throws ModuleError when a parameter the render needs is missing or of another type.
DeclaredParams FindDeclaredParams(const std::vector<PF_ParamDef>& params);

// The values typed, the declared defaults for the others. Throws UsageError for a value
// outside its valid range and for a Tiling name that is not one of the choices.
headless::ParamValues ValuesFor(const DeclaredParams& declared, const RenderOptions& options);

// Whether an opaque input can come out with transparent pixels: only the Off edge mode
// uncovers nothing, and only when the image moves.
bool CanMakeTransparency(const headless::ParamValues& values);

// One line per parameter: index, name, type, ranges, default, choices and the option.
void PrintParams(const std::vector<PF_ParamDef>& params, std::ostream& out);

// The same as JSON: an array of {index, name, type, option, and the type's values}.
nlohmann::json ParamsJson(const std::vector<PF_ParamDef>& params);

}  // namespace tidewarp
