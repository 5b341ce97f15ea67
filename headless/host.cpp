// The host: loads the module, sends it commands in the host's order and renders frames by
// the classic and the smart route.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "headless_host.h"
#include "host_state.h"

namespace headless {
namespace {

// Drives an effect module loaded as a shared library: two entry points are looked up by name, and
// every later command but registration passes through Send, which makes this host current on the
// thread and notes the command while the module runs. Start fixes the setup order of registration,
// global setup, then parameter setup; renders need the parameter list that the last step builds.
// Each render first publishes its job in the shared state, from which the module's callbacks
// answer. That state's mutex is released before the module is entered, because the callbacks lock
// it themselves.
constexpr const char* kHostName = "QZ Headless Host";
constexpr const char* kHostVersion = "1.0";

PF_ParamDef LayerParamDef() {
  PF_ParamDef def;
  std::memset(&def, 0, sizeof def);
  def.param_type = PF_Param_LAYER;
  // The copy stops one byte short of the array, so the zero left there by memset terminates the
  // name.
  std::strncpy(def.name, "Input", sizeof def.name - 1);
  return def;
}

// On failure this closes `handle` before throwing, so the caller must neither use nor close it
// afterwards. The first dlerror call discards an older message that would otherwise be taken for
// this lookup's error.
void* Resolve(void* handle, const std::string& path, const char* symbol) {
  dlerror();
  void* address = dlsym(handle, symbol);
  const char* error = dlerror();
  if (error != nullptr || address == nullptr) {
    // Copied into a string before dlclose, since the text dlerror returns may be overwritten by
    // the next dl call.
    const std::string reason = error != nullptr ? error : "the symbol is null";
    dlclose(handle);
    throw std::runtime_error("headless host: module " + path + " has no " + symbol + ": " + reason);
  }
  return address;
}

// The layer size at the render resolution, computed as the effect is expected to: the
// denominator unsigned, 0 counting as 1.
int32_t Scaled(int32_t size, PF_RationalScale scale) {
  const double den = scale.den == 0 ? 1.0 : static_cast<double>(scale.den);
  // Adding a half before the cast truncates rounds to nearest: 1921 at 1/2 gives 960.5 + 0.5 =
  // 961.
  const double scaled = static_cast<double>(size) * scale.num / den + 0.5;
  // Bounded while still a double, because casting a double outside the int32_t range is undefined.
  const double bounded = std::clamp(scaled, double{std::numeric_limits<int32_t>::min()},
                                    double{std::numeric_limits<int32_t>::max()});
  // A layer keeps at least one pixel per axis: size 1 at 1/4 gives 0.75, truncates to 0 and is
  // raised to 1.
  return std::max<int32_t>(static_cast<int32_t>(bounded), 1);
}

int16_t BitDepth(Depth depth) {
  switch (depth) {
    case Depth::k8:
      return 8;
    case Depth::k16:
      return 16;
    case Depth::kFloat:
      return 32;
  }
  return 8;
}

// Turns a module's error code into an exception for Start; the single commands hand the code back
// to their caller instead.
void Check(const char* what, PF_Err err) {
  if (err != PF_Err_NONE) {
    throw std::runtime_error(std::string("headless host: ") + what + " failed with code " +
                             std::to_string(err));
  }
}

// The command in flight, for the callbacks that are only valid during one command.
class CommandScope {
 public:
  // Saves the outer command, so that a command sent from within another restores that one at its
  // end and not -1.
  CommandScope(Host::Impl* impl, PF_Cmd cmd) : impl_(impl), previous_(impl->command) {
    impl_->command = cmd;
  }
  ~CommandScope() { impl_->command = previous_; }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  Host::Impl* impl_;
  PF_Cmd previous_;
};

// The job of one render, answered by the callbacks while it lasts.
class JobScope {
 public:
  // The values are copied but `job` and its input are kept as pointers, so both must outlive the
  // scope. A null output throws before any state changes, which matters because the destructor
  // does not run for a constructor that threw.
  JobScope(Host::Impl* impl, const RenderJob& job) : impl_(impl) {
    if (job.output == nullptr)
      throw std::invalid_argument("headless host: a render needs an output");
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->job = &job;
    impl_->values = job.params;
    impl_->input = job.input;
    // Checkout ids belong to one render, so entries left by the previous job must not answer for
    // this one.
    impl_->layer_rects.clear();
    impl_->input_views.clear();
    impl_->input_request = PF_RenderRequest{};
  }
  // Only the pointers are dropped; the values and checkout maps stay until the next job replaces
  // them.
  ~JobScope() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->job = nullptr;
    impl_->input = nullptr;
  }
  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 private:
  Host::Impl* impl_;
};

// The pre-render block is the host's once handed over: it is given back to the module's
// delete function when the render is done, whatever its outcome.
class BlockOwner {
 public:
  BlockOwner(Host::Impl* impl, const PF_PreRenderOutput& output)
      : impl_(impl), block_(output.pre_render_data), deleter_(output.delete_pre_render_data_func) {
    // A null block is not counted. A block without a delete function is counted as made but not as
    // deleted, so the ledger shows the difference.
    if (block_ == nullptr) return;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ++impl_->ledger.blocks_made;
  }
  ~BlockOwner() {
    if (block_ == nullptr || deleter_ == nullptr) return;
    {
      // The delete function runs outside Send, so the host has to be made current here for
      // callbacks that look it up by thread. The mutex is not held yet, as those callbacks take
      // it.
      CurrentHostScope scope(impl_);
      deleter_(block_);
    }
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ++impl_->ledger.blocks_deleted;
  }
  BlockOwner(const BlockOwner&) = delete;
  BlockOwner& operator=(const BlockOwner&) = delete;

 private:
  Host::Impl* impl_;
  void* block_;
  PF_DeletePreRenderDataFunc deleter_;
};

}  // namespace

Host::Host() : impl_(std::make_unique<Impl>()) {
  impl_->params.push_back(LayerParamDef());
}

// Once the delegated constructor has finished, a throw from this body runs the destructor, so the
// state must be fit for destruction at each step.
Host::Host(const std::string& module_path) : Host() {
  impl_->path = module_path;
  dlerror();
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the module's symbols from serving libraries loaded later.
  void* handle = dlopen(module_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = dlerror();
    throw std::runtime_error("headless host: cannot load module " + module_path + ": " +
                             (error != nullptr ? error : "unknown error"));
  }
  impl_->register_entry = reinterpret_cast<PF_PluginDataEntryFunc2>(
      Resolve(handle, module_path, "PluginDataEntryFunction2"));
  impl_->effect_main =
      reinterpret_cast<PF_CmdEntryFunc>(Resolve(handle, module_path, "EffectMain"));
  // Stored only after both lookups succeed: Resolve closes the handle when it fails, and the
  // destructor would close it a second time if it were already here.
  impl_->handle = handle;
}

Host::~Host() {
  if (impl_ && impl_->handle != nullptr) dlclose(impl_->handle);
}

// 0 lets TBB choose the count, and 1 keeps the bands on the calling thread. Dropping the arena
// makes the next iterate that needs one build it with the new count. Call this between renders,
// since iterate uses the arena after releasing the mutex.
void Host::SetThreads(int threads) {
  if (threads < 0) throw std::invalid_argument("headless host: negative thread count");
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->threads = threads;
  impl_->callers_arena = false;
  impl_->arena.reset();
}

// Overrides the thread count, even a count of 1, until SetThreads is called again.
void Host::UseCallersArena() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->callers_arena = true;
  impl_->arena.reset();
}

// Defaults for commands outside a render: time 0, full resolution and a zero layer size. JobInData
// overwrites these for a render. Iterate compares `effect_ref` with the current host and rejects a
// mismatch.
PF_InData Host::MakeInData() const {
  PF_InData in_data;
  std::memset(&in_data, 0, sizeof in_data);
  in_data.inter = InteractCallbacks();
  in_data.effect_ref = impl_->effect_ref();
  in_data.current_time = 0;
  in_data.time_step = 1;
  in_data.time_scale = 24;
  in_data.downsample_x = PF_RationalScale{1, 1};
  in_data.downsample_y = PF_RationalScale{1, 1};
  in_data.pica_basicP = BasicSuite();
  return in_data;
}

PF_Err Host::Send(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                  PF_LayerDef* output, void* extra, bool fill_host_fields) {
  if (impl_->effect_main == nullptr) {
    throw std::logic_error("headless host: no module loaded to send command " +
                           std::to_string(cmd) + " to");
  }
  // For callers that built `in_data` themselves; the commands below pass false because MakeInData
  // has already set these fields.
  if (fill_host_fields && in_data != nullptr) {
    in_data->inter = InteractCallbacks();
    in_data->effect_ref = impl_->effect_ref();
    in_data->pica_basicP = BasicSuite();
  }
  // Both guards restore the earlier state on return or exception, so commands can nest.
  CurrentHostScope current(impl_.get());
  CommandScope command(impl_.get(), cmd);
  return impl_->effect_main(cmd, in_data, out_data, params, output, extra);
}

PF_Err Host::Register() {
  if (impl_->register_entry == nullptr) {
    throw std::logic_error("headless host: no module loaded to register");
  }
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Cleared first, so that `called` tells about this attempt and not an earlier one.
    impl_->registration = Registration{};
  }
  CurrentHostScope current(impl_.get());
  return impl_->register_entry(impl_->effect_ref(), RegistrationCallback(), BasicSuite(), kHostName,
                               kHostVersion);
}

// `out` is optional here and in the three commands below: with null, the module writes to a local
// that is discarded.
PF_Err Host::GlobalSetup(PF_OutData* out) {
  PF_OutData local{};
  PF_InData in_data = MakeInData();
  return Send(PF_Cmd_GLOBAL_SETUP, &in_data, out != nullptr ? out : &local, nullptr, nullptr,
              nullptr, false);
}

PF_Err Host::ParamsSetup(PF_OutData* out) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Cut back to the layer parameter, so that repeating the command does not add the effect's
    // parameters twice.
    impl_->params.assign(1, LayerParamDef());
  }
  PF_OutData local{};
  PF_InData in_data = MakeInData();
  return Send(PF_Cmd_PARAMS_SETUP, &in_data, out != nullptr ? out : &local, nullptr, nullptr,
              nullptr, false);
}

PF_Err Host::About(PF_OutData* out) {
  PF_OutData local{};
  PF_InData in_data = MakeInData();
  return Send(PF_Cmd_ABOUT, &in_data, out != nullptr ? out : &local, nullptr, nullptr, nullptr,
              false);
}

PF_Err Host::QueryDynamicFlags(const ParamValues& values, PF_OutData* out) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Parameter checkouts read these values; they stay set after the command, until another query
    // or render replaces them.
    impl_->values = values;
  }
  PF_OutData local{};
  PF_InData in_data = MakeInData();
  return Send(PF_Cmd_QUERY_DYNAMIC_FLAGS, &in_data, out != nullptr ? out : &local, nullptr, nullptr,
              nullptr, false);
}

void Host::Start() {
  Check("registration", Register());
  // A success code alone is not enough, as the module may return it without having called back.
  if (!impl_->registration.called) {
    throw std::runtime_error("headless host: the module did not call the registration callback");
  }
  PF_OutData global{};
  Check("GlobalSetup", GlobalSetup(&global));
  PF_OutData params{};
  Check("ParamsSetup", ParamsSetup(&params));
  // The reported count includes the host's layer: an effect that adds 4 parameters must report 5,
  // and the message subtracts the layer again.
  if (params.num_params != static_cast<int32_t>(impl_->params.size())) {
    throw std::runtime_error("headless host: ParamsSetup reported " +
                             std::to_string(params.num_params) + " parameters but added " +
                             std::to_string(impl_->params.size() - 1) + " after the layer");
  }
}

namespace {

PF_InData JobInData(const Host& host, const RenderJob& job) {
  PF_InData in_data = host.MakeInData();
  in_data.current_time = job.current_time;
  in_data.time_step = job.time_step;
  in_data.time_scale = job.time_scale;
  in_data.downsample_x = job.downsample_x;
  in_data.downsample_y = job.downsample_y;
  // An explicit size wins over the input's, separately for each axis, and 0 means not given:
  // layer_width 1920 with an input 960 wide yields 1920.
  in_data.width = job.layer_width != 0   ? job.layer_width
                  : job.input != nullptr ? job.input->width()
                                         : 0;
  in_data.height = job.layer_height != 0  ? job.layer_height
                   : job.input != nullptr ? job.input->height()
                                          : 0;
  return in_data;
}

}  // namespace

PF_Err Host::RenderClassic(const RenderJob& job) {
  JobScope scope(impl_.get(), job);
  std::vector<PF_ParamDef> defs;
  std::vector<PF_ParamDef*> params;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->params.size() < kParamCount) {
      throw std::logic_error("headless host: a render before ParamsSetup added the parameters");
    }
    // Sized once before addresses are taken; growing `defs` inside the loop would leave the
    // pointers in `params` dangling.
    defs.resize(impl_->params.size());
    for (size_t i = 0; i < defs.size(); ++i) {
      const PF_Err err = impl_->ParamAt(static_cast<PF_ParamIndex>(i), &defs[i]);
      if (err != PF_Err_NONE) {
        throw std::runtime_error("headless host: no value for parameter " + std::to_string(i) +
                                 " (code " + std::to_string(err) + ")");
      }
      params.push_back(&defs[i]);
    }
  }
  PF_InData in_data = JobInData(*this, job);
  PF_OutData out{};
  return Send(PF_Cmd_RENDER, &in_data, &out, params.data(), job.output->world(), nullptr, false);
}

SmartResult Host::RenderSmart(const RenderJob& job) {
  JobScope scope(impl_.get(), job);
  PF_InData in_data = JobInData(*this, job);
  PF_RenderRequest request{};
  const PF_LRect& asked = job.request;
  // Four zeros ask for the whole layer at render resolution: 1920x1080 at 1/2 becomes 0, 0, 960,
  // 540. Any other rectangle, even an empty one, goes to the module unchanged.
  if (asked.left == 0 && asked.top == 0 && asked.right == 0 && asked.bottom == 0) {
    request.rect = PF_LRect{0, 0, Scaled(in_data.width, job.downsample_x),
                            Scaled(in_data.height, job.downsample_y)};
  } else {
    request.rect = asked;
  }
  request.field = job.field;
  request.channel_mask = job.channel_mask;
  request.preserve_rgb_of_zero_alpha = job.preserve_rgb_of_zero_alpha;
  const int16_t bitdepth = BitDepth(job.output->depth());
  PF_OutData out{};

  SmartResult result;
  PF_PreRenderInput pre_input{request, bitdepth, 0};
  PF_PreRenderOutput pre_output{};
  PF_PreRenderCallbacks pre_callbacks = PreRenderCallbacks();
  PF_PreRenderExtra pre_extra{&pre_input, &pre_output, &pre_callbacks};
  result.pre_render =
      Send(PF_Cmd_SMART_PRE_RENDER, &in_data, &out, nullptr, nullptr, &pre_extra, false);
  result.pre_render_output = pre_output;
  {
    // JobScope zeroed this request, so it stays zero when the pre-render checked out no layer.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    result.input_request = impl_->input_request;
  }
  // Taken over before the error test, so a block from a failed pre-render is deleted too. Being
  // declared after `scope`, it is destroyed first, while the job is still set.
  BlockOwner block(impl_.get(), pre_output);
  if (result.pre_render != PF_Err_NONE) {
    // Both results carry the pre-render's code, and `render_sent` is not set, which tells this
    // from a failed render.
    result.render = result.pre_render;
    return result;
  }

  PF_SmartRenderInput render_input{};
  render_input.output_request = request;
  render_input.bitdepth = bitdepth;
  // Withholding hides the block from the module only; BlockOwner still deletes the real one.
  render_input.pre_render_data =
      job.withhold_pre_render_data ? nullptr : pre_output.pre_render_data;
  PF_SmartRenderCallbacks render_callbacks = SmartRenderCallbacks();
  PF_SmartRenderExtra render_extra{&render_input, &render_callbacks};
  result.render_sent = true;
  result.render = Send(PF_Cmd_SMART_RENDER, &in_data, &out, nullptr, nullptr, &render_extra, false);
  return result;
}

// These accessors return references to live state without locking, so read them between commands.
const Registration& Host::registration() const {
  return impl_->registration;
}
const std::vector<PF_ParamDef>& Host::params() const {
  return impl_->params;
}
const Ledger& Host::ledger() const {
  return impl_->ledger;
}
const std::vector<CallRecord>& Host::calls() const {
  return impl_->calls;
}

// Open checkouts are forgotten along with the log, so a later check-in finds no match. Parameters,
// registration and planned faults are kept.
void Host::ClearRecords() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ledger = Ledger{};
  impl_->calls.clear();
  impl_->held_suites.clear();
  impl_->params_out.clear();
  impl_->layers_out.clear();
}

}  // namespace headless
