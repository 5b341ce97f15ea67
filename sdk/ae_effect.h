// Stand-in for the host's effect API: the records, codes and flags that an effect
// exchanges with the host through its entry point. Only what this effect uses is here,
// in our own layout; a build for the real host uses the host's own headers instead.
#pragma once

#include <cstdint>

extern "C" {

typedef int32_t PF_Err;
typedef int32_t PF_Cmd;
typedef int32_t PF_Fixed;  // 16.16 fixed point
typedef void* PF_ProgPtr;  // the host's opaque handle of one effect instance

enum : PF_Err {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
};

enum : PF_Cmd {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_RENDER = 11,
  PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
  PF_Cmd_NUM_CMDS = 25,
};

// out_flags
enum : int32_t {
  PF_OutFlag_NONE = 0,
  PF_OutFlag_NON_PARAM_VARY = 1 << 2,
  PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25,
};

// out_flags2
enum : int32_t {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS = 1 << 0,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 1 << 10,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 1 << 12,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1 << 27,
};

enum : int32_t {
  PF_Stage_DEVELOP = 0,
  PF_Stage_ALPHA = 1,
  PF_Stage_BETA = 2,
  PF_Stage_RELEASE = 3,
};

// The packing of an effect's version into out_data->my_version.
constexpr uint32_t PF_Version(uint32_t vers, uint32_t subvers, uint32_t bugvers, uint32_t stage,
                              uint32_t build) {
  return ((vers & 0x7u) << 19) | ((subvers & 0xFu) << 15) | ((bugvers & 0xFu) << 11) |
         ((stage & 0x3u) << 9) | (build & 0x1FFu);
}

typedef uint32_t PF_PixelFormat;
enum : PF_PixelFormat {
  PF_PixelFormat_ARGB32 = 0x62677261,   // 8 bits a channel
  PF_PixelFormat_ARGB64 = 0x36316561,   // 16 bits a channel, 0 to 32768
  PF_PixelFormat_ARGB128 = 0x32336561,  // 32-bit float a channel
  PF_PixelFormat_INVALID = 0x21646162,
};

// Pixels: four channels in memory order alpha, red, green, blue.
struct PF_Pixel {
  uint8_t alpha, red, green, blue;
};
struct PF_Pixel16 {
  uint16_t alpha, red, green, blue;
};
struct PF_PixelFloat {
  float alpha, red, green, blue;
};
typedef PF_Pixel PF_Pixel8;

constexpr int32_t PF_MAX_CHAN8 = 255;
constexpr int32_t PF_MAX_CHAN16 = 32768;

struct PF_RationalScale {
  int32_t num;
  uint32_t den;
};

struct PF_LRect {
  int32_t left, top, right, bottom;
};

// An image. The host may pad rows (rowbytes larger than width times the pixel size)
// or store them bottom-up (negative rowbytes, data at the top row).
struct PF_LayerDef {
  void* data;        // the first pixel of the first row
  int32_t rowbytes;  // bytes from one row to the next
  int32_t width;
  int32_t height;
  PF_LRect extent_hint;
  int32_t world_flags;
  void* host_ref;  // the host's own, never read by an effect
};
typedef PF_LayerDef PF_EffectWorld;

typedef int32_t PF_ParamType;
enum : PF_ParamType {
  PF_Param_LAYER = 0,
  PF_Param_ANGLE = 3,
  PF_Param_POPUP = 7,
  PF_Param_FLOAT_SLIDER = 10,
};

typedef int32_t PF_ParamIndex;

struct PF_FloatSliderDef {
  double value;
  float phase;
  char value_desc[32];
  float valid_min, valid_max;
  float slider_min, slider_max;
  float dephault;
  int16_t precision;
  uint16_t display_flags;
  int32_t fs_flags;
  float curve_tolerance;
};

struct PF_AngleDef {
  PF_Fixed value;
  PF_Fixed dephault;
  PF_Fixed valid_min, valid_max;
};

struct PF_PopupDef {
  int32_t value;
  int16_t num_choices;
  int16_t dephault;
  const char* names;  // the choices separated by '|', numbered from 1
};

union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_FloatSliderDef fs_d;
  PF_AngleDef ad;
  PF_PopupDef pd;
};

struct PF_ParamDef {
  union {
    int32_t id;
    int32_t change_flags;
  } uu;
  int32_t ui_flags;
  int16_t ui_width, ui_height;
  PF_ParamType param_type;
  char name[32];
  int32_t flags;
  int32_t reserved;
  PF_ParamDefUnion u;
};
typedef PF_ParamDef* PF_ParamList[];

struct SPBasicSuite;

// Callbacks of the host, reached through in_data->inter.
struct PF_InteractCallbacks {
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t what_time,
                           int32_t time_step, uint32_t time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
};

struct PF_InData {
  PF_InteractCallbacks inter;
  PF_ProgPtr effect_ref;
  int32_t current_time;  // in units of time_scale
  int32_t time_step;
  int32_t total_time;
  uint32_t time_scale;  // units a second
  int32_t width;        // the layer's size at full resolution
  int32_t height;
  PF_RationalScale downsample_x;  // render resolution per axis, as a fraction of full size
  PF_RationalScale downsample_y;
  SPBasicSuite* pica_basicP;
};

constexpr int PF_MAX_EFFECT_MSG_LEN = 255;

struct PF_OutData {
  uint32_t my_version;
  int32_t num_params;
  int32_t out_flags;
  int32_t out_flags2;
  char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
};

typedef PF_Err (*PF_CmdEntryFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                  PF_ParamDef* params[], PF_LayerDef* output, void* extra);

// Registration. The host hands PluginDataEntryFunction2 its opaque pointer and this
// callback; the effect calls it once with its identity.
typedef void* PF_PluginDataPtr;
typedef PF_Err (*PF_PluginDataCB2)(PF_PluginDataPtr inPtr, const char* inNodeName,
                                   const char* inMatchName, const char* inCategoryName,
                                   const char* inEntryPointName, int32_t inPluginType,
                                   int32_t inApiVersionMajor, int32_t inApiVersionMinor,
                                   int32_t inReservedInfo, const char* inSupportURL);

// The kind of an effect plug-in, the four characters 'eFKT'.
constexpr int32_t PF_PluginType_Effect = 0x65464B54;

typedef PF_Err (*PF_PluginDataEntryFunc2)(PF_PluginDataPtr inPtr,
                                          PF_PluginDataCB2 inPluginDataCallBackPtr,
                                          SPBasicSuite* inSPBasicSuitePtr, const char* inHostName,
                                          const char* inHostVersion);

}  // extern "C"
