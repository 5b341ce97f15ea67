// The effect's controls as every build declares them: names, defaults and ranges, in one
// table. The host plug-in's mapping (host/host_mapping.cpp) turns it into the host's
// parameter records; the frei0r module and the OpenFX plug-in name and bound their
// parameters from it.
#pragma once

#include <cstdint>

#include "param_index.h"
#include "tiling.h"

namespace params {

struct FloatSlider {
  ParamIndex index;
  const char* name;
  float valid_min, valid_max;    // what the control accepts
  float slider_min, slider_max;  // the part the slider shows
  float dephault;
  int16_t precision;  // decimal places shown
};

struct Angle {
  ParamIndex index;
  const char* name;
  int32_t dephault_degrees;  // a whole number of degrees: exact in 16.16 fixed point
};

struct Popup {
  ParamIndex index;
  const char* name;
  int16_t num_choices;
  int16_t dephault;     // 1-based, a TilingMode
  const char* choices;  // in value order, separated by '|'
};

inline constexpr FloatSlider kDistance{PARAM_DISTANCE, "Distance", -30000.0f, 30000.0f,
                                       0.0f,           2000.0f,    0.0f,      1};
inline constexpr Angle kDirection{PARAM_DIRECTION, "Direction", 90};
inline constexpr FloatSlider kSpeed{PARAM_SPEED, "Speed", -30000.0f, 30000.0f,
                                    -1000.0f,    1000.0f, 0.0f,      1};
inline constexpr Popup kTiling{PARAM_TILING, "Tiling", 4, Repeat, "Off|Repeat|Mirror|Slide"};

}  // namespace params
