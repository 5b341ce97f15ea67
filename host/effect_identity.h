// Who the effect is: the one table that registration, global setup, the About message
// and the bundle's resource descriptor all read, so that they cannot drift apart.
#pragma once

#include <cstdint>

#include "ae_effect.h"

struct EffectIdentity {
  const char* display_name;
  const char* match_name;
  const char* category;  // no percent sign: it becomes part of the About format
  const char* entry_point;
  int32_t kind;
  int32_t api_major;
  int32_t api_minor;
  int32_t reserved_info;
  const char* support_url;
  uint32_t version_major;
  uint32_t version_minor;
  uint32_t version_bug;
  uint32_t version_stage;
  uint32_t version_build;
  int32_t out_flags;
  int32_t out_flags2;
  const char* description;  // the About message's second line
};

inline constexpr EffectIdentity kEffectIdentity = {
    "QZ Tidewarp",
    "QZ_Tidewarp",
    "QZ Motion",
    "EffectMain",
    PF_PluginType_Effect,
    13,
    29,
    8,
    "",
    1,
    0,
    0,
    PF_Stage_RELEASE,
    1,
    // The output changes with time on its own unless Speed is 0; dynamic flags refine it.
    PF_OutFlag_NON_PARAM_VARY,
    PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS | PF_OutFlag2_SUPPORTS_SMART_RENDER |
        PF_OutFlag2_FLOAT_COLOR_AWARE | PF_OutFlag2_SUPPORTS_THREADED_RENDERING,
    "Offset by distance and direction, with a speed and tiled edges.",
};

constexpr uint32_t EffectVersion(const EffectIdentity& id) {
  return PF_Version(id.version_major, id.version_minor, id.version_bug, id.version_stage,
                    id.version_build);
}

static_assert(EffectVersion(kEffectIdentity) == 0x80601);
static_assert(kEffectIdentity.out_flags2 == 0x8001401);
