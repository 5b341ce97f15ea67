// The headless host: loads the effect module the way the compositing host does, answers
// its callbacks and suites, owns the images, keeps a ledger of everything the module
// acquires and gives back, and can make any one host call fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ae_effect.h"
#include "ae_smart_render.h"
#include "ae_suites.h"

namespace headless {

enum class Depth { k8, k16, kFloat };

PF_PixelFormat FormatOf(Depth depth);
int BytesPerPixel(Depth depth);

// An image owned by the host. Rows may be padded (extra bytes at each row's end) and
// may be stored bottom-up (negative rowbytes). world() is what the module sees.
class Image {
 public:
  Image(Depth depth, int32_t width, int32_t height, int32_t row_padding_bytes = 0,
        bool bottom_up = false);
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image(Image&&) noexcept;
  Image& operator=(Image&&) noexcept;
  ~Image();

  Depth depth() const;
  int32_t width() const;
  int32_t height() const;
  PF_LayerDef* world();
  const PF_LayerDef* world() const;

  // The pixel at column x, row y (0, 0 is the top-left pixel), as raw bytes of the
  // image's own pixel type (PF_Pixel, PF_Pixel16 or PF_PixelFloat).
  void* PixelAt(int32_t x, int32_t y);
  const void* PixelAt(int32_t x, int32_t y) const;
  template <typename Pixel>
  Pixel& At(int32_t x, int32_t y) {
    return *static_cast<Pixel*>(PixelAt(x, y));
  }
  template <typename Pixel>
  const Pixel& At(int32_t x, int32_t y) const {
    return *static_cast<const Pixel*>(PixelAt(x, y));
  }

  void Fill(uint8_t byte);  // every byte of every row, padding included
  // Same size, depth and pixel bytes (padding not compared).
  bool SamePixels(const Image& other) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The host calls the module makes, as the ledger and the fault plan name them.
enum class HostCall {
  kRegister,             // the registration callback
  kAddParam,             // inter.add_param
  kCheckoutParam,        // inter.checkout_param
  kCheckinParam,         // inter.checkin_param
  kCheckoutLayer,        // pre-render checkout_layer
  kCheckoutLayerPixels,  // smart render checkout_layer_pixels
  kCheckinLayerPixels,   // smart render checkin_layer_pixels
  kCheckoutOutput,       // smart render checkout_output
  kAcquireSuite,         // SPBasicSuite AcquireSuite
  kReleaseSuite,         // SPBasicSuite ReleaseSuite
  kGetPixelFormat,       // World Suite PF_GetPixelFormat
  kIterate,              // an iterate suite's iterate
  kSprintf,              // ANSI Suite sprintf
};
const char* HostCallName(HostCall call);

// One call the module made, with what it passed.
struct CallRecord {
  HostCall call;
  // Parameter index: add_param, checkout_param, checkout_layer; checkin_param: the index the
  // record was checked out under, -1 for a record that was not checked out.
  int32_t index = 0;
  int32_t checkout_id = 0;  // layer checkout id
  int32_t what_time = 0;
  int32_t time_step = 0;
  uint32_t time_scale = 0;
  std::string suite{};  // AcquireSuite / ReleaseSuite: the name; iterate: the iterate suite's
  int32_t version = 0;  // and version
  PF_RenderRequest request{};                     // checkout_layer: the input request
  int32_t progress_base = 0, progress_final = 0;  // iterate
  bool area_null = true;                          // iterate: area was null
  PF_Err result = PF_Err_NONE;  // what the host answered (sprintf: the formatted length)
};

// Make one host call fail. The call is the `occurrence`-th (0-based) call of kind `call`
// made after the fault was added. Kinds of failure:
//  - kError: return `code` and hand nothing over (AcquireSuite: no suite; checkouts: no
//    image, the record untouched);
//  - kErrorWithSuite: AcquireSuite returns `code` but still hands the suite over, which
//    then counts as acquired; checkout_layer_pixels returns `code` but still hands the
//    input image over, which does not count as checked out (a pointer the module must not
//    use); for any other call the same as kError;
//  - kNoResult: succeed without a result (AcquireSuite: no suite; checkout_layer_pixels
//    and checkout_output: no image; any other call: returns 0 and does nothing);
//  - kThrow: throw std::runtime_error, an exception that is not an error code, into the
//    module (the call is logged first, with result 0).
// A failed checkout does not count in the ledger; check-ins and releases count whatever
// the code they answer.
struct Fault {
  enum Kind { kError, kErrorWithSuite, kNoResult, kThrow };
  HostCall call;
  int occurrence = 0;
  Kind kind = kError;
  PF_Err code = PF_Err_INTERNAL_STRUCT_DAMAGED;
  // Calls that name a suite (AcquireSuite, ReleaseSuite, iterate): count only the calls of
  // this suite (empty: any).
  std::string suite{};
};

// What the module holds from the host. Balanced() is true when everything acquired was
// released, every checkout checked in and every pre-render block deleted.
struct Ledger {
  int suites_acquired = 0, suites_released = 0;
  int params_checked_out = 0, params_checked_in = 0;
  int layers_checked_out = 0, layers_checked_in = 0;
  int blocks_made = 0, blocks_deleted = 0;
  bool unmatched_release = false;  // a release of a suite that was not held
  bool unmatched_checkin = false;  // a check-in of a parameter or layer not checked out
  bool Balanced() const;
  std::string Describe() const;
};

// The ten values the module registered with.
struct Registration {
  bool called = false;
  void* host_ptr = nullptr;
  std::string display_name, match_name, category, entry_point;
  int32_t kind = 0, api_major = 0, api_minor = 0, reserved_info = 0;
  std::string support_url;
};

// Values of the four effect parameters at a render.
struct ParamValues {
  double distance = 0.0;
  PF_Fixed direction = 90 << 16;
  double speed = 0.0;
  int32_t tiling = 2;
};

// One frame to render.
struct RenderJob {
  // The layer's image at the render resolution (a host scales the footage before the
  // effect sees it); may be null for no input. The classic route passes it as the
  // input layer parameter, the smart route hands it out at checkout_layer_pixels.
  const Image* input = nullptr;
  Image* output = nullptr;  // the output image, sized by the caller
  ParamValues params;
  int32_t current_time = 0;
  int32_t time_step = 1;
  uint32_t time_scale = 24;
  PF_RationalScale downsample_x{1, 1};
  PF_RationalScale downsample_y{1, 1};
  // The layer at full resolution (in_data width and height); 0: the input image's size.
  int32_t layer_width = 0;
  int32_t layer_height = 0;
  // Smart route: the output request's rect; all 0: the whole layer at render resolution.
  PF_LRect request{0, 0, 0, 0};
  // Smart route: the part of the layer that checkout_layer supplies, in layer pixels at the
  // render resolution, as a host does that has only part of the layer to give: the input
  // image still shows the whole layer, but only this part of it is handed out, and the
  // checkout's result_rect says where it lies. All 0: all that was asked for, as far as the
  // input image reaches.
  PF_LRect supplied{0, 0, 0, 0};
  // Smart route: the rest of the output request.
  int32_t field = 0;
  int32_t channel_mask = 0x0F;  // alpha, red, green and blue
  bool preserve_rgb_of_zero_alpha = false;
  // Smart route: hand the smart render no pre-render block (it is still deleted after).
  bool withhold_pre_render_data = false;
};

struct SmartResult {
  PF_Err pre_render = PF_Err_NONE;
  // When the pre-render fails, no smart render is sent: render_sent is false and render
  // repeats the pre-render's code.
  bool render_sent = false;
  PF_Err render = PF_Err_NONE;
  PF_PreRenderOutput pre_render_output{};  // as the module left it
  PF_RenderRequest input_request{};        // what it asked of the input
};

// One host drives its module from one thread at a time; several hosts may run on
// several threads at once, also over the same module file.
class Host {
 public:
  // Loads the module (dlopen) and resolves PluginDataEntryFunction2 and EffectMain by
  // name. Throws std::runtime_error naming what failed.
  explicit Host(const std::string& module_path);
  // A host with no module: its callbacks and suites answer as usual (drive them under a
  // HostScope); sending a command throws std::logic_error.
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Worker threads of iterate, set between commands: 0 means all hardware threads; 1 runs
  // the bands in order on the calling thread; negative throws.
  void SetThreads(int threads);
  // Makes iterate run its bands as oneTBB tasks of the arena the calling thread is in,
  // for a caller that renders several frames at once as tasks of one arena: the bands of
  // all its hosts then share that arena's threads, instead of each host adding an arena
  // of its own. SetThreads goes back to the host's own arena.
  void UseCallersArena();

  // The commands in the host's order. Register() calls PluginDataEntryFunction2;
  // Start() runs Register, GlobalSetup and ParamsSetup and throws std::runtime_error
  // when any of them fails, or when ParamsSetup's num_params disagrees with what it added.
  PF_Err Register();
  PF_Err GlobalSetup(PF_OutData* out = nullptr);
  PF_Err ParamsSetup(PF_OutData* out = nullptr);
  PF_Err About(PF_OutData* out);
  PF_Err QueryDynamicFlags(const ParamValues& values, PF_OutData* out);
  void Start();

  // The renders. The output image is written in place. The classic route needs the
  // parameters of ParamsSetup (std::logic_error otherwise). The smart route's layer
  // checkout hands out the part of the input image that checkout_layer reported.
  PF_Err RenderClassic(const RenderJob& job);
  SmartResult RenderSmart(const RenderJob& job);

  // Sends one command with records the caller filled; in_data's callbacks, effect_ref
  // and pica_basicP are the host's when `fill_host_fields` is true.
  PF_Err Send(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
              PF_LayerDef* output, void* extra, bool fill_host_fields = true);
  // An in_data with the host's callbacks, effect_ref and pica_basicP.
  PF_InData MakeInData() const;

  const Registration& registration() const;
  // The parameter definitions ParamsSetup added, in order (index 0 is the host's layer).
  const std::vector<PF_ParamDef>& params() const;

  void AddFault(const Fault& fault);
  void ClearFaults();
  // Whether every fault added has been hit.
  bool FaultsHit() const;

  const Ledger& ledger() const;
  const std::vector<CallRecord>& calls() const;
  void ClearRecords();  // the ledger and the call log

  // The host's state, known only inside the library.
  struct Impl;

 private:
  friend class HostScope;
  std::unique_ptr<Impl> impl_;
};

// The callbacks without a context pointer (the basic suite, every suite function and the
// registration callback) answer for the host that is current on the calling thread. The
// host makes itself current around every call into the module, and on iterate's worker
// threads; a caller that drives those callbacks directly makes a host current with this
// guard. Callbacks that carry an effect_ref also check it against the current host.
class HostScope {
 public:
  explicit HostScope(Host& host);
  ~HostScope();
  HostScope(const HostScope&) = delete;
  HostScope& operator=(const HostScope&) = delete;

 private:
  void* previous_;
};

}  // namespace headless
