// The host's callbacks that carry an effect_ref: registration, the parameter callbacks
// and the layer checkouts of the smart render. Each logs its call and its answer.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "headless_host.h"
#include "host_state.h"

namespace headless {
namespace {

// Runs `answer(impl, fault)` for the current host under its lock, with `fault` the fault
// that makes this call fail or null, and logs the call with the code answered. An answer
// that also takes the record may complete it with what only the answer knows.
template <typename Answer>
PF_Err Answered(CallRecord record, Answer answer) {
  // Without a current host on this thread there is no log to write to, so such a call leaves no
  // record and only the line on stderr.
  Host::Impl* impl = CurrentHostOrComplain(HostCallName(record.call));
  if (impl == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Held until the record is in the log, so the answer's changes to the host's state and its log
  // entry belong together. std::mutex is not recursive: an answer must not call anything that
  // takes this lock again, such as Host::AddFault.
  std::lock_guard<std::mutex> lock(impl->mutex);
  // For a kThrow fault this throws after logging the record itself. The lock is released by
  // unwinding and the push_back below is not reached, so the call is logged once.
  const Fault* fault = impl->Intercept(record);
  // Chosen by the lambda's parameter list: CheckinParam takes the record as a third parameter
  // because the index to log is known only once the checkout has been looked up.
  if constexpr (std::is_invocable_v<Answer, Host::Impl&, const Fault*, CallRecord&>) {
    record.result = answer(*impl, fault, record);
  } else {
    record.result = answer(*impl, fault);
  }
  const PF_Err result = record.result;
  impl->calls.push_back(std::move(record));
  return result;
}

// Building a std::string from a null pointer is undefined, so null becomes "". In the registration
// a null string and an empty one therefore look the same.
const char* OrEmpty(const char* text) {
  return text != nullptr ? text : "";
}

PF_Err RegisterEffect(PF_PluginDataPtr host_ptr, const char* display_name, const char* match_name,
                      const char* category, const char* entry_point, int32_t kind,
                      int32_t api_major, int32_t api_minor, int32_t reserved_info,
                      const char* support_url) {
  return Answered(RecordOf(HostCall::kRegister),
                  [&](Host::Impl& impl, const Fault* fault) -> PF_Err {
                    Registration& r = impl.registration;
                    // The values are stored before the fault and the pointer are looked at, so a
                    // refused registration can still be inspected.
                    r.called = true;
                    r.host_ptr = host_ptr;
                    r.display_name = OrEmpty(display_name);
                    r.match_name = OrEmpty(match_name);
                    r.category = OrEmpty(category);
                    r.entry_point = OrEmpty(entry_point);
                    r.kind = kind;
                    r.api_major = api_major;
                    r.api_minor = api_minor;
                    r.reserved_info = reserved_info;
                    r.support_url = OrEmpty(support_url);
                    if (fault != nullptr) return FaultCode(*fault);
                    // The registration pointer is the host's own; anything else is not ours to
                    // answer.
                    return host_ptr == impl.effect_ref() ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
                  });
}

PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def) {
  CallRecord record = RecordOf(HostCall::kAddParam);
  record.index = index;
  return Answered(std::move(record), [&](Host::Impl& impl, const Fault* fault) -> PF_Err {
    // A fault is answered before the arguments are checked and before anything is stored, so a
    // faulted call leaves params as it was, whatever code it returns.
    if (fault != nullptr) return FaultCode(*fault);
    if (effect_ref != impl.effect_ref() || def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // An index of -1 appends; any other must name the next free slot. With one definition stored,
    // -1 and 1 are accepted, while 0 and 2 are refused, so params never gets a gap or a replaced
    // entry.
    if (index != -1 && index != static_cast<PF_ParamIndex>(impl.params.size()))
      return PF_Err_INVALID_INDEX;
    impl.params.push_back(*def);
    return PF_Err_NONE;
  });
}

PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t what_time,
                     int32_t time_step, uint32_t time_scale, PF_ParamDef* param) {
  CallRecord record = RecordOf(HostCall::kCheckoutParam);
  record.index = index;
  record.what_time = what_time;
  record.time_step = time_step;
  record.time_scale = time_scale;
  return Answered(std::move(record), [&](Host::Impl& impl, const Fault* fault) -> PF_Err {
    // Bad arguments are refused ahead of the fault here, so a planned fault can be used up by a
    // call that answers PF_Err_BAD_CALLBACK_PARAM instead of the fault's code.
    if (effect_ref != impl.effect_ref() || param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The times passed in are logged but do not affect the value, which comes from the current
    // job's values. A fault skips ParamAt, so param stays untouched.
    const PF_Err err = fault != nullptr ? FaultCode(*fault) : impl.ParamAt(index, param);
    if (err == PF_Err_NONE) impl.ParamCheckedOut(param, index);
    return err;
  });
}

PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef* param) {
  CallRecord record = RecordOf(HostCall::kCheckinParam);
  // Stays -1 when the arguments are refused; the default of 0 would read as the layer parameter.
  record.index = -1;
  return Answered(std::move(record),
                  [&](Host::Impl& impl, const Fault* fault, CallRecord& logged) -> PF_Err {
                    if (effect_ref != impl.effect_ref() || param == nullptr)
                      return PF_Err_BAD_CALLBACK_PARAM;
                    // The check-in takes effect before the fault's code is chosen, so a failing
                    // check-in still counts in the ledger.
                    logged.index = impl.ParamCheckedIn(param);
                    return fault != nullptr ? FaultCode(*fault) : PF_Err_NONE;
                  });
}

PF_Err CheckoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t checkout_id,
                     const PF_RenderRequest* req, int32_t what_time, int32_t time_step,
                     uint32_t time_scale, PF_CheckoutResult* result) {
  CallRecord record = RecordOf(HostCall::kCheckoutLayer);
  record.index = index;
  record.checkout_id = checkout_id;
  record.what_time = what_time;
  record.time_step = time_step;
  record.time_scale = time_scale;
  // A null request is refused below, but the call is still logged, with an empty request.
  if (req != nullptr) record.request = *req;
  return Answered(std::move(record), [&](Host::Impl& impl, const Fault* fault) -> PF_Err {
    if (effect_ref != impl.effect_ref() || req == nullptr || result == nullptr ||
        impl.job == nullptr || impl.command != PF_Cmd_SMART_PRE_RENDER)
      return PF_Err_BAD_CALLBACK_PARAM;
    // Kept before the fault and the index are checked, so the request can be reported even when
    // the checkout fails. A later checkout overwrites it.
    impl.input_request = *req;
    if (fault != nullptr) return FaultCode(*fault);
    if (index != kLayerParam) return PF_Err_INVALID_INDEX;
    // The host supplies what was asked for, as far as the input image reaches and, when
    // the job says so, within the part of the layer it has.
    const int32_t width = impl.input != nullptr ? impl.input->width() : 0;
    // Without an input image both sizes are 0, so the rectangle ends up empty and the call still
    // succeeds.
    const int32_t height = impl.input != nullptr ? impl.input->height() : 0;
    // Intersects the request with the image: {-10, -10, 50, 50} on a 40x30 input becomes {0, 0,
    // 40, 30}.
    PF_LRect rect{std::max(req->rect.left, 0), std::max(req->rect.top, 0),
                  std::min(req->rect.right, width), std::min(req->rect.bottom, height)};
    const PF_LRect& part = impl.job->supplied;
    if (part.left != 0 || part.top != 0 || part.right != 0 || part.bottom != 0) {
      // Intersects again with the supplied part: {0, 0, 40, 30} and a part of {8, 0, 24, 50} give
      // {8, 0, 24, 30}.
      rect = PF_LRect{std::max(rect.left, part.left), std::max(rect.top, part.top),
                      std::min(rect.right, part.right), std::min(rect.bottom, part.bottom)};
    }
    // Rectangles that do not meet come out inverted: columns 50 to 60 of a 40 wide image give left
    // 50, right 40. Storing zeros instead keeps InputView from computing a negative size.
    if (rect.right <= rect.left || rect.bottom <= rect.top) rect = PF_LRect{0, 0, 0, 0};
    result->result_rect = rect;
    result->max_result_rect = PF_LRect{0, 0, width, height};
    result->par = 1.0;
    result->solid = 0;
    result->ref_width = width;
    result->ref_height = height;
    // CheckoutLayerPixels looks the rectangle up by this id during the smart render. Using an id
    // twice keeps the last rectangle.
    impl.layer_rects[checkout_id] = rect;
    return PF_Err_NONE;
  });
}

// The world handed out for a layer checkout: the part of the input image that
// checkout_layer reported for that id, or the whole image when there was none.
PF_LayerDef InputView(const Image& input, const PF_LRect* rect) {
  // Copies only the description. The view shares the image's pixels and keeps its row stride, so
  // stepping down rows still works for padded and bottom-up images.
  PF_LayerDef view = *input.world();
  if (rect == nullptr) return view;
  view.width = rect->right - rect->left;
  view.height = rect->bottom - rect->top;
  // An empty rectangle has no first pixel to point at, so data keeps the image's own pointer and
  // the zero size says there is nothing to read. For {8, 4, 24, 20} the view is 16x16 and starts
  // at pixel (8, 4).
  if (view.width > 0 && view.height > 0) {
    view.data = const_cast<void*>(input.PixelAt(rect->left, rect->top));
  }
  // Relative to the view's own first pixel, not to the layer.
  view.extent_hint = PF_LRect{0, 0, view.width, view.height};
  return view;
}

PF_Err CheckoutLayerPixels(PF_ProgPtr effect_ref, int32_t checkout_id, PF_EffectWorld** pixels) {
  CallRecord record = RecordOf(HostCall::kCheckoutLayerPixels);
  record.checkout_id = checkout_id;
  return Answered(std::move(record), [&](Host::Impl& impl, const Fault* fault) -> PF_Err {
    // Cleared before any check, so each path that hands nothing over leaves null rather than a
    // stale pointer.
    if (pixels != nullptr) *pixels = nullptr;
    if (effect_ref != impl.effect_ref() || pixels == nullptr || impl.job == nullptr ||
        impl.command != PF_Cmd_SMART_RENDER)
      return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Err err = fault != nullptr ? FaultCode(*fault) : PF_Err_NONE;
    const bool hand_over = fault == nullptr || fault->kind == Fault::kErrorWithSuite;
    if (hand_over && impl.input != nullptr) {
      auto rect = impl.layer_rects.find(checkout_id);
      // The view lives in the host's state because the module uses the pointer after this call
      // returns. A second checkout of the same id rewrites the same entry.
      PF_LayerDef& view = impl.input_views[checkout_id];
      view = InputView(*impl.input, rect != impl.layer_rects.end() ? &rect->second : nullptr);
      *pixels = &view;
    }
    // With kErrorWithSuite the image has been handed over by now, but the checkout must not count
    // in the ledger.
    if (err != PF_Err_NONE) return err;
    impl.LayerCheckedOut(checkout_id);
    return PF_Err_NONE;
  });
}

PF_Err CheckinLayerPixels(PF_ProgPtr effect_ref, int32_t checkout_id) {
  CallRecord record = RecordOf(HostCall::kCheckinLayerPixels);
  record.checkout_id = checkout_id;
  return Answered(std::move(record), [&](Host::Impl& impl, const Fault* fault) -> PF_Err {
    if (effect_ref != impl.effect_ref()) return PF_Err_BAD_CALLBACK_PARAM;
    // Done before the fault's code is returned, so the check-in counts even when it is made to
    // fail.
    impl.LayerCheckedIn(checkout_id);
    return fault != nullptr ? FaultCode(*fault) : PF_Err_NONE;
  });
}

PF_Err CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
  return Answered(RecordOf(HostCall::kCheckoutOutput),
                  [&](Host::Impl& impl, const Fault* fault) -> PF_Err {
                    if (output != nullptr) *output = nullptr;
                    if (effect_ref != impl.effect_ref() || output == nullptr ||
                        impl.job == nullptr || impl.command != PF_Cmd_SMART_RENDER)
                      return PF_Err_BAD_CALLBACK_PARAM;
                    // The pointer was cleared above, so a fault leaves it null, also one that
                    // reports success.
                    if (fault != nullptr) return FaultCode(*fault);
                    *output = impl.job->output->world();
                    return PF_Err_NONE;
                  });
}

}  // namespace

// Takes no lock itself; CheckoutParam calls it from inside Answered, which holds it. It works on a
// copy and writes param only at the end, so a failure leaves the caller's record untouched.
PF_Err Host::Impl::ParamAt(PF_ParamIndex index, PF_ParamDef* param) const {
  if (index < 0 || index >= static_cast<PF_ParamIndex>(params.size())) return PF_Err_INVALID_INDEX;
  PF_ParamDef def = params[index];
  // The job's value goes where the stored definition's type keeps it; a definition of
  // another type than the effect's parameter at that index has no value to give.
  auto expect = [&](PF_ParamType type) { return def.param_type == type; };
  switch (index) {
    case kLayerParam:
      if (input != nullptr) {
        def.u.ld = *input->world();
      } else {
        std::memset(&def.u.ld, 0, sizeof def.u.ld);
      }
      break;
    case kDistanceParam:
      if (!expect(PF_Param_FLOAT_SLIDER)) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
      def.u.fs_d.value = values.distance;
      break;
    case kDirectionParam:
      if (!expect(PF_Param_ANGLE)) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
      // Already 16.16 fixed point, as the default 90 << 16 in ParamValues shows, so it is copied
      // without conversion.
      def.u.ad.value = values.direction;
      break;
    case kSpeedParam:
      if (!expect(PF_Param_FLOAT_SLIDER)) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
      def.u.fs_d.value = values.speed;
      break;
    case kTilingParam:
      if (!expect(PF_Param_POPUP)) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
      def.u.pd.value = values.tiling;
      break;
    default:
      break;  // a parameter the job has no value for keeps the value it was added with
  }
  *param = def;
  return PF_Err_NONE;
}

// This callback carries no effect_ref, so it relies entirely on the calling thread's current host.
PF_PluginDataCB2 RegistrationCallback() {
  return &RegisterEffect;
}

PF_InteractCallbacks InteractCallbacks() {
  // Filled by position: the order must follow the members of PF_InteractCallbacks.
  return PF_InteractCallbacks{&CheckoutParam, &CheckinParam, &AddParam};
}

PF_PreRenderCallbacks PreRenderCallbacks() {
  return PF_PreRenderCallbacks{&CheckoutLayer};
}

PF_SmartRenderCallbacks SmartRenderCallbacks() {
  return PF_SmartRenderCallbacks{&CheckoutLayerPixels, &CheckinLayerPixels, &CheckoutOutput};
}

}  // namespace headless
