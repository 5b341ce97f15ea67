#include "effect_params.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "errors.h"
#include "param_index.h"
#include "terminal_text.h"
#include "tiling.h"

namespace tidewarp {
namespace {

// A number as a control shows it: no trailing zeros, no exponent for everyday values.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string Degrees(PF_Fixed fixed) {
  return Number(fixed / 65536.0) + " deg";
}

std::string NameOf(const PF_ParamDef& def) {
  return std::string(def.name, strnlen(def.name, sizeof def.name));
}

std::vector<std::string> Choices(const PF_PopupDef& popup) {
  std::vector<std::string> choices;
  if (popup.names == nullptr) return choices;
  std::string names(popup.names);
  size_t start = 0;
  while (true) {
    const size_t bar = names.find('|', start);
    choices.push_back(names.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return choices;
}

const char* TypeName(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER:
      return "layer";
    case PF_Param_ANGLE:
      return "angle";
    case PF_Param_POPUP:
      return "popup";
    case PF_Param_FLOAT_SLIDER:
      return "float slider";
  }
  return "unknown type";
}

const char* OptionOf(size_t index) {
  switch (index) {
    case PARAM_DISTANCE:
      return "--distance";
    case PARAM_DIRECTION:
      return "--direction";
    case PARAM_SPEED:
      return "--speed";
    case PARAM_TILING:
      return "--tiling";
  }
  return "";
}

const PF_ParamDef& Declared(const std::vector<PF_ParamDef>& params, int index, PF_ParamType type) {
  if (params.size() <= static_cast<size_t>(index)) {
    throw ModuleError("the module's ParamsSetup declared no parameter " + std::to_string(index) +
                      " (" + OptionOf(index) + ")");
  }
  const PF_ParamDef& def = params[index];
  if (def.param_type != type) {
    throw ModuleError("the module declared parameter " + std::to_string(index) + " \"" +
                      NameOf(def) + "\" as " + TypeName(def.param_type) + ", not as " +
                      TypeName(type));
  }
  return def;
}

double SliderValue(const PF_ParamDef& def, const char* option, const std::optional<double>& typed) {
  const PF_FloatSliderDef& slider = def.u.fs_d;
  if (!typed) return slider.dephault;
  if (*typed < slider.valid_min || *typed > slider.valid_max) {
    throw UsageError(std::string(option) + " " + Number(*typed) +
                     " is outside the valid range of " + NameOf(def) + ", " +
                     Number(slider.valid_min) + " to " + Number(slider.valid_max));
  }
  return *typed;
}

PF_Fixed AngleValue(const PF_ParamDef& def, const std::optional<double>& typed) {
  const PF_AngleDef& angle = def.u.ad;
  if (!typed) return angle.dephault;
  const double fixed = std::round(*typed * 65536.0);
  const double lowest = std::numeric_limits<PF_Fixed>::min();
  const double highest = std::numeric_limits<PF_Fixed>::max();
  if (fixed < lowest || fixed > highest) {
    throw UsageError("--direction " + Number(*typed) + " is outside the range of a 16.16 angle, " +
                     Number(lowest / 65536.0) + " to " + Number(highest / 65536.0) + " degrees");
  }
  const PF_Fixed value = static_cast<PF_Fixed>(fixed);
  // An angle control declares a range only when it limits the angle.
  if (angle.valid_min < angle.valid_max && (value < angle.valid_min || value > angle.valid_max)) {
    throw UsageError("--direction " + Number(*typed) + " is outside the valid range of " +
                     NameOf(def) + ", " + Degrees(angle.valid_min) + " to " +
                     Degrees(angle.valid_max));
  }
  return value;
}

int32_t ChoiceValue(const DeclaredParams& declared, const std::optional<std::string>& typed) {
  if (!typed) return declared.tiling.u.pd.dephault;
  for (size_t i = 0; i < declared.tiling_choices.size(); ++i) {
    if (ChoiceName(declared.tiling_choices[i]) == ChoiceName(*typed))
      return static_cast<int32_t>(i + 1);
  }
  std::string list;
  for (const auto& choice : declared.tiling_choices) {
    list += (list.empty() ? "" : ", ") + ChoiceName(choice);
  }
  throw UsageError("--tiling '" + *typed + "' is not one of the choices of " +
                   NameOf(declared.tiling) + ": " + list);
}

}  // namespace

std::string ChoiceName(std::string choice) {
  for (char& c : choice) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return choice;
}

DeclaredParams FindDeclaredParams(const std::vector<PF_ParamDef>& params) {
  DeclaredParams declared;
  declared.distance = Declared(params, PARAM_DISTANCE, PF_Param_FLOAT_SLIDER);
  declared.direction = Declared(params, PARAM_DIRECTION, PF_Param_ANGLE);
  declared.speed = Declared(params, PARAM_SPEED, PF_Param_FLOAT_SLIDER);
  declared.tiling = Declared(params, PARAM_TILING, PF_Param_POPUP);
  declared.tiling_choices = Choices(declared.tiling.u.pd);
  if (declared.tiling_choices.size() != static_cast<size_t>(declared.tiling.u.pd.num_choices)) {
    throw ModuleError("the module's " + NameOf(declared.tiling) + " popup declares " +
                      std::to_string(declared.tiling.u.pd.num_choices) + " choices but names " +
                      std::to_string(declared.tiling_choices.size()));
  }
  return declared;
}

headless::ParamValues ValuesFor(const DeclaredParams& declared, const RenderOptions& options) {
  headless::ParamValues values;
  values.distance =
      SliderValue(declared.distance, options.offset ? "--offset" : "--distance", options.distance);
  values.direction = AngleValue(declared.direction, options.direction);
  values.speed = SliderValue(declared.speed, "--speed", options.speed);
  values.tiling = ChoiceValue(declared, options.tiling);
  return values;
}

bool CanMakeTransparency(const headless::ParamValues& values) {
  const bool fills_edges =
      values.tiling == Repeat || values.tiling == Mirror || values.tiling == Slide;
  return !fills_edges && (values.distance != 0.0 || values.speed != 0.0);
}

void PrintParams(const std::vector<PF_ParamDef>& params, std::ostream& out) {
  for (size_t i = 0; i < params.size(); ++i) {
    const PF_ParamDef& def = params[i];
    std::string text;
    switch (def.param_type) {
      case PF_Param_LAYER:
        text = "the host's input layer";
        break;
      case PF_Param_FLOAT_SLIDER: {
        const PF_FloatSliderDef& s = def.u.fs_d;
        text = "default " + Number(s.dephault) + ", valid " + Number(s.valid_min) + " to " +
               Number(s.valid_max) + ", slider " + Number(s.slider_min) + " to " +
               Number(s.slider_max) + ", precision " + std::to_string(s.precision);
        break;
      }
      case PF_Param_ANGLE: {
        const PF_AngleDef& a = def.u.ad;
        text = "default " + Degrees(a.dephault) + ", valid " +
               (a.valid_min < a.valid_max ? Degrees(a.valid_min) + " to " + Degrees(a.valid_max)
                                          : std::string("any angle"));
        break;
      }
      case PF_Param_POPUP: {
        const std::vector<std::string> choices = Choices(def.u.pd);
        const int d = def.u.pd.dephault;
        text = "default " + std::to_string(d);
        if (d >= 1 && static_cast<size_t>(d) <= choices.size()) text += " (" + choices[d - 1] + ")";
        text += ", choices";
        for (size_t c = 0; c < choices.size(); ++c) {
          text += " " + std::to_string(c + 1) + " " + choices[c];
        }
        break;
      }
    }
    char head[96];
    std::snprintf(head, sizeof head, "  %zu  %-10s %-13s ", i, NameOf(def).c_str(),
                  TypeName(def.param_type));
    const std::string option = OptionOf(i);
    // Names and choices come from the module: escaped as any other text from a file.
    out << Printable(head + text + (option.empty() ? "" : "   [" + option + "]")) << "\n";
  }
}

nlohmann::json ParamsJson(const std::vector<PF_ParamDef>& params) {
  nlohmann::json list = nlohmann::json::array();
  for (size_t i = 0; i < params.size(); ++i) {
    const PF_ParamDef& def = params[i];
    nlohmann::json p = {{"index", i}, {"name", NameOf(def)}, {"type", TypeName(def.param_type)}};
    if (*OptionOf(i) != '\0') p["option"] = OptionOf(i);
    switch (def.param_type) {
      case PF_Param_LAYER:
        break;
      case PF_Param_FLOAT_SLIDER: {
        const PF_FloatSliderDef& s = def.u.fs_d;
        p["default"] = s.dephault;
        p["valid"] = {s.valid_min, s.valid_max};
        p["slider"] = {s.slider_min, s.slider_max};
        p["precision"] = s.precision;
        break;
      }
      case PF_Param_ANGLE: {
        const PF_AngleDef& a = def.u.ad;
        p["default_degrees"] = a.dephault / 65536.0;
        if (a.valid_min < a.valid_max) {
          p["valid_degrees"] = {a.valid_min / 65536.0, a.valid_max / 65536.0};
        }
        break;
      }
      case PF_Param_POPUP:
        p["default"] = def.u.pd.dephault;
        p["choices"] = Choices(def.u.pd);
        break;
    }
    list.push_back(p);
  }
  return list;
}

}  // namespace tidewarp
