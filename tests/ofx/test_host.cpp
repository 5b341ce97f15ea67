/*
 * Acts as a small in-process OFX host, so that tests can load an image effect plug-in, send it
 * actions and see how it used the host. The plug-in gets an OfxHost whose FetchSuite hands out
 * tables of plain C functions; those have no host argument and reach the current TestHost through
 * g_current. Handles are the addresses of the host's own records, and property sets are checked
 * against the host's list of live ones. Many suite calls first ask Fault(), which can make one
 * numbered call fail, while the ledger counts what is still out. The expected order is Load or
 * Attach, LoadAction, Describe, DescribeInContext, CreateInstance, DestroyInstance, Unload.
 */
#include "test_host.h"

#include <dlfcn.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ofx_test {
namespace {

// Set by the TestHost constructor and cleared by its destructor. It is atomic because suite
// functions may read it from pool threads.
std::atomic<TestHost*> g_current{nullptr};
// True on pool workers for their whole life, and on the thread that calls ThreadPool::Run while it
// executes its own share. multiThread uses it to refuse nested jobs.
thread_local bool t_spawned = false;
// The index of the share this thread runs. It has meaning only while t_spawned is true;
// multiThreadIndex answers 0 otherwise.
thread_local unsigned int t_index = 0;

// Dereferences without a check, so a TestHost must exist whenever a suite function runs.
TestHost& H() {
  return *TestHost::Current();
}

// A property set handle is simply the PropertySet's address. The cast proves nothing about the
// pointer, which is why callers check Live before they dereference it.
PropertySet* Set(OfxPropertySetHandle h) {
  return reinterpret_cast<PropertySet*>(h);
}

// --- the property suite ---------------------------------------------------------------

// Finds property `name` of `kind` in a live set, or the status that says why not.
OfxStatus Find(OfxPropertySetHandle h, const char* name, Kind kind, Prop** out) {
  // The fault comes before the argument checks, so a call takes its number whether or not its
  // arguments are good.
  if (H().Fault()) return kOfxStatErrUnknown;
  // Live only compares the pointer with the registered ones, so a handle that is stale or foreign
  // is turned down without being dereferenced.
  if (h == nullptr || !H().Live(Set(h))) return kOfxStatErrBadHandle;
  if (name == nullptr) return kOfxStatErrUnknown;
  auto it = Set(h)->props.find(name);
  if (it == Set(h)->props.end()) return kOfxStatErrUnknown;
  // A property has one kind, fixed when the host declares it. Reading an int property through
  // propGetDouble therefore gives kOfxStatErrValue and not a converted number.
  if (it->second.kind != kind) return kOfxStatErrValue;
  *out = &it->second;
  return kOfxStatOK;
}

// Called by the setters when Find fails, and returns the status unchanged so it can wrap the
// return. Only the unknown and wrong-kind statuses are recorded; a bad handle is not, since its
// set cannot be read for a label. An injected fault also arrives as kOfxStatErrUnknown and so
// leaves an entry too.
OfxStatus NoteUnknownSet(OfxPropertySetHandle h, const char* name, OfxStatus st) {
  if (st == kOfxStatErrUnknown || st == kOfxStatErrValue) {
    std::lock_guard<std::mutex> lock(H().mutex);
    // Find can report an injected fault before it has looked at the handle or the name, so either
    // may still be null here.
    H().unknown_sets.push_back(std::string(Set(h) != nullptr ? Set(h)->what : "?") + ": " +
                               (name != nullptr ? name : "(null)"));
  }
  return st;
}

// Stores one value and grows the vector as needed. A dimension of 0 means no upper limit;
// otherwise index must be below it. With dimension 2, index 1 is accepted and index 2 gives
// kOfxStatErrBadIndex.
template <typename T>
OfxStatus SetOne(std::vector<T>& values, Prop& p, int index, T v) {
  if (index < 0) return kOfxStatErrBadIndex;
  if (p.dimension > 0 && index >= p.dimension) return kOfxStatErrBadIndex;
  // Growing may leave a gap, which resize fills with default values: with two values held and no
  // limit, setting index 4 makes five, and 2 and 3 become zero, null or empty.
  if (static_cast<size_t>(index) >= values.size()) values.resize(index + 1);
  values[index] = v;
  return kOfxStatOK;
}

// Reads are bounded by the values actually held, not by the dimension, so an open-ended property
// with no values yet gives kOfxStatErrBadIndex even at index 0.
template <typename T>
OfxStatus GetOne(const std::vector<T>& values, int index, T* v) {
  if (v == nullptr) return kOfxStatErrValue;
  if (index < 0 || static_cast<size_t>(index) >= values.size()) return kOfxStatErrBadIndex;
  *v = values[index];
  return kOfxStatOK;
}

OfxStatus propSetPointer(OfxPropertySetHandle h, const char* name, int index, void* v) {
  Prop* p = nullptr;
  OfxStatus st = Find(h, name, Kind::Pointer, &p);
  if (st != kOfxStatOK) return NoteUnknownSet(h, name, st);
  return SetOne(p->pointers, *p, index, v);
}
OfxStatus propSetString(OfxPropertySetHandle h, const char* name, int index, const char* v) {
  Prop* p = nullptr;
  OfxStatus st = Find(h, name, Kind::String, &p);
  if (st != kOfxStatOK) return NoteUnknownSet(h, name, st);
  if (v == nullptr) return kOfxStatErrValue;
  // The text is copied into a std::string, so the plug-in's buffer need not outlive the call.
  return SetOne(p->strings, *p, index, std::string(v));
}
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* name, int index, double v) {
  Prop* p = nullptr;
  OfxStatus st = Find(h, name, Kind::Double, &p);
  if (st != kOfxStatOK) return NoteUnknownSet(h, name, st);
  return SetOne(p->doubles, *p, index, v);
}
OfxStatus propSetInt(OfxPropertySetHandle h, const char* name, int index, int v) {
  Prop* p = nullptr;
  OfxStatus st = Find(h, name, Kind::Int, &p);
  if (st != kOfxStatOK) return NoteUnknownSet(h, name, st);
  return SetOne(p->ints, *p, index, v);
}
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* name, int index, void** v) {
  Prop* p = nullptr;
  const OfxStatus st = Find(h, name, Kind::Pointer, &p);
  return st != kOfxStatOK ? st : GetOne(p->pointers, index, v);
}
// Does its own range check instead of using GetOne, because the stored type is std::string while
// the caller wants a char pointer.
OfxStatus propGetString(OfxPropertySetHandle h, const char* name, int index, char** v) {
  Prop* p = nullptr;
  const OfxStatus st = Find(h, name, Kind::String, &p);
  if (st != kOfxStatOK) return st;
  if (v == nullptr) return kOfxStatErrValue;
  // The pointer handed out belongs to the stored string. It stays good only until that value is
  // set again, the vector is resized or the set is destroyed.
  if (index < 0 || static_cast<size_t>(index) >= p->strings.size()) return kOfxStatErrBadIndex;
  *v = const_cast<char*>(p->strings[index].c_str());
  return kOfxStatOK;
}
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* name, int index, double* v) {
  Prop* p = nullptr;
  const OfxStatus st = Find(h, name, Kind::Double, &p);
  return st != kOfxStatOK ? st : GetOne(p->doubles, index, v);
}
OfxStatus propGetInt(OfxPropertySetHandle h, const char* name, int index, int* v) {
  Prop* p = nullptr;
  const OfxStatus st = Find(h, name, Kind::Int, &p);
  return st != kOfxStatOK ? st : GetOne(p->ints, index, v);
}
// The N forms: the single-value call for each index in turn, up to the first failure.
template <typename T, OfxStatus (*SetAt)(OfxPropertySetHandle, const char*, int, T)>
OfxStatus SetN(OfxPropertySetHandle h, const char* name, int n, const T* v) {
  for (int i = 0; i < n; ++i) {
    const OfxStatus st = SetAt(h, name, i, v[i]);
    if (st != kOfxStatOK) return st;
  }
  return kOfxStatOK;
}
// As with SetN, each element is a separate counted call, and the elements before a failure have
// already been written to v.
template <typename T, OfxStatus (*GetAt)(OfxPropertySetHandle, const char*, int, T*)>
OfxStatus GetN(OfxPropertySetHandle h, const char* name, int n, T* v) {
  for (int i = 0; i < n; ++i) {
    const OfxStatus st = GetAt(h, name, i, v + i);
    if (st != kOfxStatOK) return st;
  }
  return kOfxStatOK;
}
// Refuses without counting as a call for Fault, and leaves the property as it was.
OfxStatus propReset(OfxPropertySetHandle, const char*) {
  return kOfxStatErrUnsupported;
}
// Reports how many values are held, not the declared limit: the host's supported contexts are
// declared with dimension 0 yet give 2. Kind plays no part, so this does not go through Find.
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* name, int* count) {
  if (H().Fault()) return kOfxStatErrUnknown;
  if (h == nullptr || !H().Live(Set(h))) return kOfxStatErrBadHandle;
  auto it = Set(h)->props.find(name != nullptr ? name : "");
  if (it == Set(h)->props.end()) return kOfxStatErrUnknown;
  *count = static_cast<int>(it->second.Size());
  return kOfxStatOK;
}

// The initialiser is positional, so the entries must keep the order of the members of
// OfxPropertySuiteV1. Entries with the same signature could be swapped without a complaint from
// the compiler.
const OfxPropertySuiteV1 kPropertySuite = {
    propSetPointer,
    propSetString,
    propSetDouble,
    propSetInt,
    SetN<void*, propSetPointer>,
    SetN<const char*, propSetString>,
    SetN<double, propSetDouble>,
    SetN<int, propSetInt>,
    propGetPointer,
    propGetString,
    propGetDouble,
    propGetInt,
    GetN<void*, propGetPointer>,
    GetN<char*, propGetString>,
    GetN<double, propGetDouble>,
    GetN<int, propGetInt>,
    propReset,
    propGetDimension,
};

// --- descriptors' and instances' properties, with the API's defaults ------------------

void ClipDescriptorProps(PropertySet& p, const std::string& name) {
  p.what = "clip " + name;
  p.String("OfxPropType", {"OfxTypeClip"});
  p.String("OfxPropName", {name});
  p.String("OfxPropLabel", {name});
  p.String("OfxPropShortLabel", {name});
  p.String("OfxPropLongLabel", {name});
  // Starts empty with dimension 0, so the plug-in can add as many components as it supports.
  p.String("OfxImageEffectPropSupportedComponents", {}, 0);
  p.Int("OfxImageEffectPropTemporalClipAccess", {0});
  p.Int("OfxImageClipPropOptional", {0});
  p.String("OfxImageClipPropFieldExtraction", {"OfxFieldDoubled"});
  p.Int("OfxImageClipPropIsMask", {0});
  p.Int("OfxImageEffectPropSupportsTiles", {1});
}

// Declares the properties common to both parameter types, then those that depend on the type. A
// name that belongs to the other type stays undeclared, so setting OfxParamPropDigits on a choice
// is refused and recorded.
void ParamDescriptorProps(PropertySet& p, const std::string& type, const std::string& name) {
  p.what = "parameter " + name;
  p.String("OfxPropType", {"OfxTypeParameter"});
  p.String("OfxPropName", {name});
  p.String("OfxPropLabel", {name});
  p.String("OfxPropShortLabel", {name});
  p.String("OfxPropLongLabel", {name});
  p.String("OfxParamPropType", {type});
  p.Int("OfxParamPropSecret", {0});
  p.Int("OfxParamPropCanUndo", {1});
  p.String("OfxParamPropHint", {""});
  p.String("OfxParamPropScriptName", {name});
  p.String("OfxParamPropParent", {""});
  p.Int("OfxParamPropEnabled", {1});
  p.Pointer("OfxParamPropDataPtr", nullptr);
  // Only the starting value depends on the type: 0 for a choice, 1 for a double.
  p.Int("OfxParamPropAnimates", {type == "OfxParamTypeChoice" ? 0 : 1});
  p.Int("OfxParamPropIsAnimating", {0});
  p.Int("OfxParamPropIsAutoKeying", {0});
  p.Int("OfxParamPropPersistant", {1});
  p.Int("OfxParamPropEvaluateOnChange", {1});
  p.Int("OfxParamPropPluginMayWrite", {0});
  p.String("OfxParamPropCacheInvalidation", {"OfxParamInvalidateValueChange"});
  // OfxParamPropDefault is a double here and an int for a choice. CreateInstance reads it by the
  // same split, so both places must change together when a type is added.
  if (type == "OfxParamTypeDouble") {
    p.Double("OfxParamPropDefault", {0.0});
    p.Double("OfxParamPropMin", {-DBL_MAX});
    p.Double("OfxParamPropMax", {DBL_MAX});
    p.Double("OfxParamPropDisplayMin", {-DBL_MAX});
    p.Double("OfxParamPropDisplayMax", {DBL_MAX});
    p.Double("OfxParamPropIncrement", {1.0});
    p.Int("OfxParamPropDigits", {2});
    p.String("OfxParamPropDoubleType", {"OfxParamDoubleTypePlain"});
    p.Int("OfxParamPropShowTimeMarker", {0});
  } else if (type == "OfxParamTypeChoice") {
    p.Int("OfxParamPropDefault", {0});
    p.String("OfxParamPropChoiceOption", {}, 0);
  }
}

// --- the parameter suite --------------------------------------------------------------

ParamSet* Params(OfxParamSetHandle h) {
  return reinterpret_cast<ParamSet*>(h);
}
Param* P(OfxParamHandle h) {
  return reinterpret_cast<Param*>(h);
}

// Adds a parameter to the set and registers its properties as live, so the plug-in can use the
// returned handle at once. The faked failure is kOfxStatErrMemory, since this call allocates. A
// name already in the set gives kOfxStatErrExists and leaves the first definition alone.
OfxStatus paramDefine(OfxParamSetHandle set, const char* type, const char* name,
                      OfxPropertySetHandle* props) {
  if (H().Fault()) return kOfxStatErrMemory;
  if (set == nullptr || type == nullptr || name == nullptr) return kOfxStatErrBadHandle;
  const std::string t = type;
  if (t != "OfxParamTypeDouble" && t != "OfxParamTypeChoice") return kOfxStatErrUnsupported;
  if (Params(set)->params.count(name) != 0) return kOfxStatErrExists;
  auto param = std::make_unique<Param>();
  param->type = t;
  ParamDescriptorProps(param->props, t, name);
  // Registering the address before the move below is sound because moving a unique_ptr leaves the
  // Param where it is. The handle given out stays good for the same reason.
  H().AddLive(&param->props);
  if (props != nullptr) *props = param->props.Handle();
  // The order list keeps the sequence of definition, which CreateInstance follows when it copies
  // the parameters. Both containers must hold the same names, because it looks each listed name up
  // with at().
  Params(set)->order.push_back(name);
  Params(set)->params[name] = std::move(param);
  return kOfxStatOK;
}
OfxStatus paramGetHandle(OfxParamSetHandle set, const char* name, OfxParamHandle* param,
                         OfxPropertySetHandle* props) {
  if (H().Fault()) return kOfxStatErrUnknown;
  if (set == nullptr || name == nullptr || param == nullptr) return kOfxStatErrBadHandle;
  auto it = Params(set)->params.find(name);
  if (it == Params(set)->params.end()) return kOfxStatErrUnknown;
  *param = reinterpret_cast<OfxParamHandle>(it->second.get());
  if (props != nullptr) *props = it->second->props.Handle();
  return kOfxStatOK;
}
// ParamSet::props points at the property set of the effect that owns it, so this returns the same
// handle as getPropertySet does for that effect.
OfxStatus paramSetGetPropertySet(OfxParamSetHandle set, OfxPropertySetHandle* props) {
  if (set == nullptr || props == nullptr) return kOfxStatErrBadHandle;
  *props = Params(set)->props->Handle();
  return kOfxStatOK;
}
OfxStatus paramGetPropertySet(OfxParamHandle param, OfxPropertySetHandle* props) {
  if (param == nullptr || props == nullptr) return kOfxStatErrBadHandle;
  *props = P(param)->props.Handle();
  return kOfxStatOK;
}
// Shared by the two variadic getters. The parameter's type decides whether the next argument is
// read as a double pointer or an int pointer, so the plug-in must pass the matching one; nothing
// can check it. On a fault or a null handle the argument is not touched.
OfxStatus GetValue(OfxParamHandle param, va_list args) {
  if (H().Fault()) return kOfxStatErrBadHandle;
  if (param == nullptr) return kOfxStatErrBadHandle;
  if (P(param)->type == "OfxParamTypeDouble") {
    *va_arg(args, double*) = P(param)->value;
  } else {
    *va_arg(args, int*) = P(param)->choice;
  }
  return kOfxStatOK;
}
OfxStatus paramGetValue(OfxParamHandle param, ...) {
  va_list args;
  va_start(args, param);
  const OfxStatus st = GetValue(param, args);
  va_end(args);
  return st;
}
// The time is ignored: a parameter holds one constant value, in line with the key functions below,
// which report no keys.
OfxStatus paramGetValueAtTime(OfxParamHandle param, OfxTime time, ...) {
  va_list args;
  va_start(args, time);
  const OfxStatus st = GetValue(param, args);
  va_end(args);
  return st;
}
// Fills two slots of the parameter suite table that share this signature.
OfxStatus paramUnsupported(OfxParamHandle, OfxTime, ...) {
  return kOfxStatErrUnsupported;
}
OfxStatus paramGetIntegral(OfxParamHandle, OfxTime, OfxTime, ...) {
  return kOfxStatErrUnsupported;
}
OfxStatus paramSetValue(OfxParamHandle, ...) {
  return kOfxStatErrUnsupported;
}
// Parameters have no keys here. The other key functions agree with that: key times and deletions
// give kOfxStatErrBadIndex, a search gives index -1 with kOfxStatFailed, and deleting all keys
// succeeds with nothing to do.
OfxStatus paramGetNumKeys(OfxParamHandle, unsigned int* keys) {
  *keys = 0;
  return kOfxStatOK;
}
OfxStatus paramGetKeyTime(OfxParamHandle, unsigned int, OfxTime*) {
  return kOfxStatErrBadIndex;
}
OfxStatus paramGetKeyIndex(OfxParamHandle, OfxTime, int, int* index) {
  *index = -1;
  return kOfxStatFailed;
}
OfxStatus paramDeleteKey(OfxParamHandle, OfxTime) {
  return kOfxStatErrBadIndex;
}
OfxStatus paramDeleteAllKeys(OfxParamHandle) {
  return kOfxStatOK;
}
OfxStatus paramCopy(OfxParamHandle, OfxParamHandle, OfxTime, OfxRangeD*) {
  return kOfxStatErrUnsupported;
}
OfxStatus paramEditBegin(OfxParamSetHandle, const char*) {
  return kOfxStatOK;
}
OfxStatus paramEditEnd(OfxParamSetHandle) {
  return kOfxStatOK;
}

// Positional like the property table, so paramUnsupported has to stay in both of its places.
const OfxParameterSuiteV1 kParameterSuite = {
    paramDefine,      paramGetHandle,      paramSetGetPropertySet, paramGetPropertySet,
    paramGetValue,    paramGetValueAtTime, paramUnsupported,       paramGetIntegral,
    paramSetValue,    paramUnsupported,    paramGetNumKeys,        paramGetKeyTime,
    paramGetKeyIndex, paramDeleteKey,      paramDeleteAllKeys,     paramCopy,
    paramEditBegin,   paramEditEnd,
};

// --- the image effect suite -----------------------------------------------------------

Effect* E(OfxImageEffectHandle h) {
  return reinterpret_cast<Effect*>(h);
}
Clip* C(OfxImageClipHandle h) {
  return reinterpret_cast<Clip*>(h);
}

OfxStatus getPropertySet(OfxImageEffectHandle effect, OfxPropertySetHandle* props) {
  if (H().Fault()) return kOfxStatErrUnknown;
  if (effect == nullptr || props == nullptr) return kOfxStatErrBadHandle;
  *props = E(effect)->props.Handle();
  return kOfxStatOK;
}
// The handle is the address of a member inside the Effect, so it lives exactly as long as the
// effect does.
OfxStatus getParamSet(OfxImageEffectHandle effect, OfxParamSetHandle* set) {
  if (H().Fault()) return kOfxStatErrUnknown;
  if (effect == nullptr || set == nullptr) return kOfxStatErrBadHandle;
  *set = reinterpret_cast<OfxParamSetHandle>(&E(effect)->params);
  return kOfxStatOK;
}
// Works like paramDefine: the clip is registered as live before its handle leaves, and a second
// clip of the same name is refused. No separate order is kept, so clips are later walked in the
// order of the map.
OfxStatus clipDefine(OfxImageEffectHandle effect, const char* name, OfxPropertySetHandle* props) {
  if (H().Fault()) return kOfxStatErrMemory;
  if (effect == nullptr || name == nullptr) return kOfxStatErrBadHandle;
  if (E(effect)->clips.count(name) != 0) return kOfxStatErrExists;
  auto clip = std::make_unique<Clip>();
  clip->name = name;
  ClipDescriptorProps(clip->props, name);
  H().AddLive(&clip->props);
  if (props != nullptr) *props = clip->props.Handle();
  E(effect)->clips[name] = std::move(clip);
  return kOfxStatOK;
}
OfxStatus clipGetHandle(OfxImageEffectHandle effect, const char* name, OfxImageClipHandle* clip,
                        OfxPropertySetHandle* props) {
  if (H().Fault()) return kOfxStatErrUnknown;
  if (effect == nullptr || name == nullptr || clip == nullptr) return kOfxStatErrBadHandle;
  auto it = E(effect)->clips.find(name);
  if (it == E(effect)->clips.end()) return kOfxStatErrUnknown;
  *clip = reinterpret_cast<OfxImageClipHandle>(it->second.get());
  if (props != nullptr) *props = it->second->props.Handle();
  return kOfxStatOK;
}
OfxStatus clipGetPropertySet(OfxImageClipHandle clip, OfxPropertySetHandle* props) {
  if (clip == nullptr || props == nullptr) return kOfxStatErrBadHandle;
  *props = C(clip)->props.Handle();
  return kOfxStatOK;
}
// Builds a property set that describes the clip's picture and hands it to the plug-in, which must
// give it back through clipReleaseImage. The time and the requested region are ignored, so the
// whole picture is returned. The clip should belong to an instance, because a clip descriptor does
// not declare the components property read below.
OfxStatus clipGetImage(OfxImageClipHandle clip, OfxTime, OfxRectD*, OfxPropertySetHandle* image) {
  // The injected failure differs by clip: kOfxStatFailed for the one named Source,
  // kOfxStatErrMemory for others. The null check is needed because the clip has not been validated
  // yet.
  if (H().Fault())
    return C(clip) != nullptr && C(clip)->name == "Source" ? kOfxStatFailed : kOfxStatErrMemory;
  if (clip == nullptr || image == nullptr) return kOfxStatErrBadHandle;
  Clip& c = *C(clip);
  // Lets a test choose the status for fetching the source without counting calls. Other clips are
  // not affected.
  if (c.name == "Source" && H().source_fetch_status != kOfxStatOK) return H().source_fetch_status;
  if (!c.has_picture) return kOfxStatFailed;
  // The set is on the heap because it must outlive this call; clipReleaseImage deletes it.
  auto* p = new PropertySet;
  p->what = "image of " + c.name;
  p->String("OfxPropType", {"OfxTypeImage"});
  p->String("OfxImageEffectPropPixelDepth", {c.picture.depth});
  p->String("OfxImageEffectPropComponents", {c.props.GetString("OfxImageEffectPropComponents")});
  p->String("OfxImageEffectPropPreMultiplication", {c.picture.premultiplication});
  p->Double("OfxImageEffectPropRenderScale", {1.0, 1.0}, 2);
  p->Double("OfxImagePropPixelAspectRatio", {1.0});
  // This is the address of the picture's own pixels, not of a copy. What a plug-in writes to an
  // output image is therefore directly visible in the clip's picture, which must not be
  // reallocated while the image is out.
  p->Pointer("OfxImagePropData", c.picture.Data());
  const OfxRectI& b = c.picture.bounds;
  p->Int("OfxImagePropBounds", {b.x1, b.y1, b.x2, b.y2}, 4);
  p->Int("OfxImagePropRegionOfDefinition", {b.x1, b.y1, b.x2, b.y2}, 4);
  // Negative for top-down storage. It goes together with OfxImagePropData, which points at the row
  // for bounds.y1, so adding this step moves to the next higher y in both layouts.
  p->Int("OfxImagePropRowBytes", {c.picture.RowBytesSigned()});
  p->String("OfxImagePropField", {"OfxFieldNone"});
  p->String("OfxImagePropUniqueIdentifier", {c.name});
  H().AddLive(p);
  ++H().ledger.images_out;
  *image = p->Handle();
  return kOfxStatOK;
}
// Undoes clipGetImage. The live check makes a second release of the same handle return
// kOfxStatErrBadHandle instead of deleting twice or lowering the count again.
OfxStatus clipReleaseImage(OfxPropertySetHandle image) {
  if (image == nullptr || !H().Live(Set(image))) return kOfxStatErrBadHandle;
  // Taken off the live list before the delete, so the list never holds the address of a freed set
  // and later property calls with this handle are refused.
  H().RemoveLive(Set(image));
  delete Set(image);
  --H().ledger.images_out;
  return kOfxStatOK;
}
// Returns the clip's separate rod value, which may differ from the region an image reports, since
// that one is filled from the picture's bounds.
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle clip, OfxTime, OfxRectD* bounds) {
  if (H().Fault()) return kOfxStatFailed;
  if (clip == nullptr || bounds == nullptr) return kOfxStatErrBadHandle;
  if (!C(clip)->has_picture) return kOfxStatFailed;
  *bounds = C(clip)->rod;
  return kOfxStatOK;
}
// Zero tells the plug-in to carry on, so a render is never interrupted by this host.
int abortRender(OfxImageEffectHandle) {
  return 0;
}

// What an OfxImageMemoryHandle points to: the malloc block and the number of locks still held on
// it.
struct Memory {
  void* data;
  int locks;
};
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t bytes, OfxImageMemoryHandle* memory) {
  if (memory == nullptr) return kOfxStatErrBadHandle;
  *memory = nullptr;
  if (H().Fault()) return kOfxStatErrMemory;
  // malloc may return null for a size of 0, which would look like a lack of memory, so an empty
  // request gets one byte.
  void* data = std::malloc(bytes != 0 ? bytes : 1);
  if (data == nullptr) return kOfxStatErrMemory;
  *memory = reinterpret_cast<OfxImageMemoryHandle>(new Memory{data, 0});
  ++H().ledger.memory_out;
  return kOfxStatOK;
}
// Frees the block even if locks are held and does not correct locks_out, so a block freed while
// locked still shows in the ledger as an unreturned lock.
OfxStatus imageMemoryFree(OfxImageMemoryHandle memory) {
  if (memory == nullptr) return kOfxStatErrBadHandle;
  auto* m = reinterpret_cast<Memory*>(memory);
  std::free(m->data);
  delete m;
  --H().ledger.memory_out;
  return kOfxStatOK;
}
OfxStatus imageMemoryLock(OfxImageMemoryHandle memory, void** data) {
  if (data == nullptr) return kOfxStatErrBadHandle;
  *data = nullptr;
  if (H().Fault()) return kOfxStatErrMemory;
  if (memory == nullptr) return kOfxStatErrBadHandle;
  auto* m = reinterpret_cast<Memory*>(memory);
  ++m->locks;
  ++H().ledger.locks_out;
  *data = m->data;
  return kOfxStatOK;
}
// An unlock without a matching lock still returns OK but changes neither count, so the two counts
// stay in step and an extra unlock cannot hide a missing one elsewhere.
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle memory) {
  if (memory == nullptr) return kOfxStatErrBadHandle;
  auto* m = reinterpret_cast<Memory*>(memory);
  if (m->locks > 0) {
    --m->locks;
    --H().ledger.locks_out;
  }
  return kOfxStatOK;
}

const OfxImageEffectSuiteV1 kImageEffectSuite = {
    getPropertySet,     getParamSet,      clipDefine,       clipGetHandle,
    clipGetPropertySet, clipGetImage,     clipReleaseImage, clipGetRegionOfDefinition,
    abortRender,        imageMemoryAlloc, imageMemoryFree,  imageMemoryLock,
    imageMemoryUnlock,
};

// --- the multi-thread, memory and message suites --------------------------------------

OfxStatus multiThread(OfxThreadFunctionV1 function, unsigned int n, void* arg) {
  if (H().Fault() || H().threads_fail) return kOfxStatFailed;
  // Run holds its job mutex until the job ends, so a nested call from inside a share would wait
  // for itself. It is refused here instead.
  if (t_spawned) return kOfxStatErrExists;
  // Zero becomes 1 because Run stores n - 1 in an unsigned count, where 0 - 1 would wrap to a huge
  // number and the wait would not end.
  H().pool.Run(function, n == 0 ? 1 : n, arg);
  // Counts finished jobs, not threads: one call with n of 8 adds 1.
  ++H().ledger.threads_run;
  return kOfxStatOK;
}
OfxStatus multiThreadNumCPUs(unsigned int* cpus) {
  *cpus = H().cpus;
  return kOfxStatOK;
}
OfxStatus multiThreadIndex(unsigned int* index) {
  *index = t_spawned ? t_index : 0;
  return kOfxStatOK;
}
// Also answers 1 on the calling thread while it runs share 0, because Run marks it as spawned for
// that time.
int multiThreadIsSpawnedThread() {
  return t_spawned ? 1 : 0;
}
OfxStatus mutexCreate(OfxMutexHandle*, int) {
  return kOfxStatErrUnsupported;
}
// Stands in for the four mutex calls after creation. As mutexCreate never gives out a handle,
// whatever arrives here is a bad one.
OfxStatus mutexOp(const OfxMutexHandle) {
  return kOfxStatErrBadHandle;
}

const OfxMultiThreadSuiteV1 kMultiThreadSuite = {
    multiThread,      multiThreadNumCPUs,
    multiThreadIndex, multiThreadIsSpawnedThread,
    mutexCreate,      mutexOp,
    mutexOp,          mutexOp,
    mutexOp,
};

// Plain malloc with no fault and no ledger entry, unlike imageMemoryAlloc. A size of 0 again
// becomes one byte so that null means failure.
OfxStatus memoryAlloc(void*, size_t bytes, void** data) {
  *data = std::malloc(bytes != 0 ? bytes : 1);
  return *data != nullptr ? kOfxStatOK : kOfxStatErrMemory;
}
OfxStatus memoryFree(void* data) {
  std::free(data);
  return kOfxStatOK;
}
const OfxMemorySuiteV1 kMemorySuite = {memoryAlloc, memoryFree};

// Formats the message and stores it as type, colon and text for the test to read. Text beyond 511
// characters is cut, since vsnprintf keeps the last byte of the buffer for the terminator.
OfxStatus message(void*, const char* type, const char*, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format != nullptr ? format : "", args);
  va_end(args);
  // Taken after formatting, so threads that report at once wait only for the append.
  std::lock_guard<std::mutex> lock(H().mutex);
  H().messages.push_back(std::string(type != nullptr ? type : "?") + ": " + text);
  return kOfxStatOK;
}
const OfxMessageSuiteV1 kMessageSuite = {message};

// Only version 1 of each suite exists here, and a name listed in missing_suites is withheld so a
// test can see how the plug-in copes with null. The tables are constants at namespace scope, so
// the pointers do not depend on the life of a TestHost.
const void* FetchSuite(OfxPropertySetHandle, const char* name, int version) {
  if (name == nullptr || version != 1 || H().missing_suites.count(name) != 0) return nullptr;
  const std::string n = name;
  if (n == "OfxPropertySuite") return &kPropertySuite;
  if (n == "OfxImageEffectSuite") return &kImageEffectSuite;
  if (n == "OfxParameterSuite") return &kParameterSuite;
  if (n == "OfxMultiThreadSuite") return &kMultiThreadSuite;
  if (n == "OfxMemorySuite") return &kMemorySuite;
  if (n == "OfxMessageSuite") return &kMessageSuite;
  return nullptr;
}

}  // namespace

// --- the pool -------------------------------------------------------------------------

ThreadPool::~ThreadPool() {
  {
    // The flag is set under the lock so that a worker cannot test its condition, miss the change
    // and then go to sleep after the notification.
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : workers_) t.join();
}

// Runs function once for each index from 0 to n - 1, each on a different thread, and blocks until
// all are done. The caller takes index 0 and workers the rest: for n of 4, three workers claim 1,
// 2 and 3 while remaining_ counts down from 3. n must be at least 1.
void ThreadPool::Run(OfxThreadFunctionV1* function, unsigned int n, void* arg) {
  // Held for the whole job, so jobs from different threads run one after another and the shared
  // job fields are not overwritten midway. It also guards workers_, which only grows: a worker
  // takes at most one share per job, so at least n - 1 of them must exist or the final wait would
  // never end.
  std::lock_guard<std::mutex> job(job_);
  while (workers_.size() + 1 < n) workers_.emplace_back([this] { Work(); });
  {
    std::lock_guard<std::mutex> lock(m_);
    function_ = function;
    arg_ = arg;
    n_ = n;
    next_ = 1;
    remaining_ = n - 1;
    // The new number marks this as a job the workers have not seen, even when function, argument
    // and n equal those of the last one.
    ++generation_;
  }
  start_.notify_all();
  // Makes this thread look like a worker during its own share, so the plug-in gets index 0 and a
  // nested multiThread call is refused.
  t_spawned = true;
  t_index = 0;
  function(0, n, arg);
  t_spawned = false;
  std::unique_lock<std::mutex> lock(m_);
  // function_ and arg_ may be replaced only after each share has been claimed and finished;
  // remaining_ at zero guarantees both.
  done_.wait(lock, [this] { return remaining_ == 0; });
}

// The loop of one worker. It holds m_ except while it runs the plug-in's function, so claiming an
// index and counting it as finished are both done under the lock.
void ThreadPool::Work() {
  t_spawned = true;
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    // Both tests matter. The generation stops a worker from taking a second share of the same job,
    // and next_ < n_ keeps surplus workers asleep: with seven workers and n of 4, three claim a
    // share and four go on waiting.
    start_.wait(lock, [&] { return stop_ || (generation_ != seen && next_ < n_); });
    if (stop_) return;
    seen = generation_;
    const unsigned int index = next_++;
    // Copied to locals under the lock, because the shared fields may not be read once it is
    // released.
    OfxThreadFunctionV1* function = function_;
    void* arg = arg_;
    const unsigned int n = n_;
    lock.unlock();
    t_index = index;
    function(index, n, arg);
    lock.lock();
    // The worker that finishes last wakes Run, whichever index it had.
    if (--remaining_ == 0) done_.notify_all();
  }
}

// --- the records ----------------------------------------------------------------------

size_t Prop::Size() const {
  switch (kind) {
    case Kind::Int:
      return ints.size();
    case Kind::Double:
      return doubles.size();
    case Kind::String:
      return strings.size();
    case Kind::Pointer:
      return pointers.size();
  }
  // Reached only if kind holds a value outside the enumeration.
  return 0;
}

// Declares a property or replaces an existing one with its values and limit. A dimension of 0 or
// more is taken as the limit, 0 meaning none; a negative one makes the number of initial values
// the limit. So {1, 4} with 0 can grow, while {0, 0} with 2 stays at two. The Double and String
// forms follow the same rule.
void PropertySet::Int(const std::string& name, std::vector<int> v, int dimension) {
  Prop& p = props[name];
  p.kind = Kind::Int;
  // Has to come before the move below, which leaves v without a size to rely on.
  p.dimension = dimension >= 0 ? dimension : static_cast<int>(v.size());
  p.ints = std::move(v);
}
void PropertySet::Double(const std::string& name, std::vector<double> v, int dimension) {
  Prop& p = props[name];
  p.kind = Kind::Double;
  p.dimension = dimension >= 0 ? dimension : static_cast<int>(v.size());
  p.doubles = std::move(v);
}
void PropertySet::String(const std::string& name, std::vector<std::string> v, int dimension) {
  Prop& p = props[name];
  p.kind = Kind::String;
  p.dimension = dimension >= 0 ? dimension : static_cast<int>(v.size());
  p.strings = std::move(v);
}
void PropertySet::Pointer(const std::string& name, void* v) {
  Prop& p = props[name];
  p.kind = Kind::Pointer;
  p.dimension = 1;
  p.pointers = {v};
}
// For host and test code, which should know the name: at() throws if it was never declared. A
// declared property with no value at that index gives 0, and so does a negative index, which
// becomes a huge number in the cast. The other two getters behave alike.
int PropertySet::GetInt(const std::string& name, int index) const {
  const Prop& p = props.at(name);
  return static_cast<size_t>(index) < p.ints.size() ? p.ints[index] : 0;
}
double PropertySet::GetDouble(const std::string& name, int index) const {
  const Prop& p = props.at(name);
  return static_cast<size_t>(index) < p.doubles.size() ? p.doubles[index] : 0.0;
}
std::string PropertySet::GetString(const std::string& name, int index) const {
  const Prop& p = props.at(name);
  return static_cast<size_t>(index) < p.strings.size() ? p.strings[index] : std::string();
}

// Allocates zeroed pixels with four channels and no padding between rows. Bounds of 64 by 48 take
// 256 * 48 = 12288 bytes at byte depth and four times that for float. x2 and y2 are exclusive and
// should not be below x1 and y1.
Picture Picture::Make(OfxRectI bounds, const std::string& depth, bool top_down) {
  Picture p;
  p.bounds = bounds;
  p.depth = depth;
  p.top_down_storage = top_down;
  p.storage.assign(static_cast<size_t>(p.RowBytes() * (int64_t{bounds.y2} - bounds.y1)), 0);
  return p;
}
// Any depth other than the byte and short names is treated as four bytes, and Channel then reads
// it as float.
int Picture::ChannelBytes() const {
  return depth == "OfxBitDepthByte" ? 1 : depth == "OfxBitDepthShort" ? 2 : 4;
}
// Widened to 64 bits before the subtraction, so bounds far apart do not overflow int. A float row
// 64 pixels wide is 64 * 4 * 4 = 1024 bytes.
int64_t Picture::RowBytes() const {
  return (int64_t{bounds.x2} - bounds.x1) * 4 * ChannelBytes();
}
int Picture::RowBytesSigned() const {
  return static_cast<int>(top_down_storage ? -RowBytes() : RowBytes());
}
// Finds the first channel of a pixel given in the coordinates of bounds, y pointing up; x and y
// must lie inside them. For bounds (10, 20) to (14, 23) at byte depth a row is 16 bytes. Pixel
// (11, 20) is then at byte 4 in bottom-up storage, and in top-down storage at row 3 - 1 - 0 = 2,
// byte 36.
unsigned char* Picture::At(int x, int y) {
  const int64_t h = int64_t{bounds.y2} - bounds.y1;
  const int64_t row = top_down_storage ? h - 1 - (y - bounds.y1) : (y - bounds.y1);
  return storage.data() + row * RowBytes() + int64_t{x - bounds.x1} * 4 * ChannelBytes();
}
const unsigned char* Picture::At(int x, int y) const {
  // The cast only lets the two versions share the address arithmetic; nothing is written, and the
  // result is const again.
  return const_cast<Picture*>(this)->At(x, y);
}
void* Picture::Data() {
  // An empty picture has no first pixel. With a height of 0, At would compute row -1 for top-down
  // storage and point before the buffer.
  if (bounds.x2 <= bounds.x1 || bounds.y2 <= bounds.y1) return storage.data();
  return At(bounds.x1, bounds.y1);
}
// Returns the stored number as it is, without scaling: up to 255 for bytes, up to 65535 for
// shorts, and the float itself otherwise.
double Picture::Channel(int x, int y, int c) const {
  const unsigned char* p = At(x, y) + c * ChannelBytes();
  if (ChannelBytes() == 1) return *p;
  if (ChannelBytes() == 2) {
    uint16_t v;
    // memcpy reads the bytes without assuming that the address is aligned for the type or that an
    // object of that type lives there.
    std::memcpy(&v, p, 2);
    return v;
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}
// The counterpart of Channel, in the same unscaled units. Integer depths drop the fraction, so
// 127.9 is stored as 127, and v must already fit the range of the depth because it is not clamped.
void Picture::SetChannel(int x, int y, int c, double v) {
  unsigned char* p = At(x, y) + c * ChannelBytes();
  if (ChannelBytes() == 1) {
    *p = static_cast<unsigned char>(v);
  } else if (ChannelBytes() == 2) {
    const uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(p, &s, 2);
  } else {
    const float f = static_cast<float>(v);
    std::memcpy(p, &f, 4);
  }
}

// --- the host -------------------------------------------------------------------------

TestHost::TestHost() {
  g_current = this;
  host_props_.what = "host";
  host_props_.String("OfxPropType", {"OfxTypeImageEffectHost"});
  host_props_.String("OfxPropName", {"com.qz.ofx-test-host"});
  host_props_.String("OfxPropLabel", {"QZ OFX test host"});
  // Dimension 0 leaves these version lists without a fixed length.
  host_props_.Int("OfxPropAPIVersion", {1, 4}, 0);
  host_props_.Int("OfxPropVersion", {1, 0}, 0);
  host_props_.String("OfxPropVersionLabel", {"1.0"});
  host_props_.Int("OfxImageEffectHostPropIsBackground", {1});
  host_props_.Int("OfxImageEffectPropSupportsOverlays", {0});
  host_props_.Int("OfxImageEffectPropSupportsMultiResolution", {1});
  host_props_.Int("OfxImageEffectPropSupportsTiles", {1});
  host_props_.Int("OfxImageEffectPropTemporalClipAccess", {0});
  host_props_.String("OfxImageEffectPropSupportedComponents",
                     {"OfxImageComponentRGBA", "OfxImageComponentAlpha"}, 0);
  host_props_.String("OfxImageEffectPropSupportedContexts",
                     {"OfxImageEffectContextFilter", "OfxImageEffectContextGeneral"}, 0);
  host_props_.String("OfxImageEffectPropSupportedPixelDepths",
                     {"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"}, 0);
  host_props_.Int("OfxImageEffectPropMultipleClipDepths", {0});
  host_props_.Int("OfxImageEffectPropSupportsMultipleClipPARs", {0});
  host_props_.Int("OfxImageEffectPropSetableFrameRate", {0});
  host_props_.Int("OfxImageEffectPropSetableFielding", {0});
  host_props_.Int("OfxParamHostPropSupportsCustomInteract", {0});
  host_props_.Int("OfxParamHostPropSupportsStringAnimation", {0});
  host_props_.Int("OfxParamHostPropSupportsChoiceAnimation", {0});
  host_props_.Int("OfxParamHostPropSupportsBooleanAnimation", {0});
  host_props_.Int("OfxParamHostPropSupportsCustomAnimation", {0});
  host_props_.Int("OfxParamHostPropMaxParameters", {-1});
  host_props_.Int("OfxParamHostPropMaxPages", {0});
  host_props_.Int("OfxParamHostPropPageRowColumnCount", {0, 0}, 2);
  // Without this the plug-in's first look at the host properties would fail with
  // kOfxStatErrBadHandle.
  AddLive(&host_props_);
  host_.host = host_props_.Handle();
  host_.fetchSuite = FetchSuite;
  // bundle_ is not set yet at this point, which is why Load declares the file path property again.
  FillEffectDescriptor(descriptor_.props);
  descriptor_.params.props = &descriptor_.props;
  AddLive(&descriptor_.props);
}

TestHost::~TestHost() {
  // The library is closed while g_current still points here, so code that runs during its
  // unloading can still reach the host through H().
  if (library_ != nullptr) dlclose(library_);
  // The comparison keeps an older host from unregistering a newer one that has taken its place.
  if (g_current == this) g_current = nullptr;
}

TestHost* TestHost::Current() {
  return g_current.load();
}

// Takes the host mutex, as AddLive and RemoveLive do. It is not recursive, so none of the three
// may be called while holding it.
bool TestHost::Live(const PropertySet* set) {
  std::lock_guard<std::mutex> lock(mutex);
  return live_.count(set) != 0;
}
void TestHost::AddLive(PropertySet* set) {
  std::lock_guard<std::mutex> lock(mutex);
  live_.insert(set);
}
void TestHost::RemoveLive(PropertySet* set) {
  std::lock_guard<std::mutex> lock(mutex);
  live_.erase(set);
}

// Numbers the suite calls that ask it and fails the one whose number equals fail_at_. With
// fail_at_ at 3, calls 1 and 2 pass, the third fails and the fourth passes again. A value of 0 or
// less turns this off, and faulted_ tells the test whether the chosen call was ever reached.
bool TestHost::Fault() {
  const int64_t n = ++calls_;
  if (fail_at_ > 0 && n == fail_at_) {
    faulted_ = true;
    return true;
  }
  return false;
}

void TestHost::FillEffectDescriptor(PropertySet& p) {
  p.what = "effect descriptor";
  p.String("OfxPropType", {"OfxTypeImageEffect"});
  p.String("OfxPropLabel", {""});
  p.String("OfxPropShortLabel", {""});
  p.String("OfxPropLongLabel", {""});
  p.Int("OfxPropVersion", {0}, 0);
  p.String("OfxPropVersionLabel", {""});
  p.String("OfxPropPluginDescription", {""});
  // The lists left empty with dimension 0 are for the plug-in to fill in during describe.
  p.String("OfxImageEffectPropSupportedContexts", {}, 0);
  p.String("OfxImageEffectPluginPropGrouping", {""});
  p.Int("OfxImageEffectPluginPropSingleInstance", {0});
  p.String("OfxImageEffectPluginRenderThreadSafety", {"OfxImageEffectRenderInstanceSafe"});
  p.Int("OfxImageEffectPluginPropHostFrameThreading", {1});
  p.Int("OfxImageEffectPropSupportsMultiResolution", {1});
  p.Int("OfxImageEffectPropSupportsTiles", {1});
  p.Int("OfxImageEffectPropTemporalClipAccess", {0});
  p.String("OfxImageEffectPropSupportedPixelDepths", {}, 0);
  p.Int("OfxImageEffectPluginPropFieldRenderTwiceAlways", {1});
  p.Int("OfxImageEffectPropMultipleClipDepths", {0});
  p.Int("OfxImageEffectPropSupportsMultipleClipPARs", {0});
  p.String("OfxImageEffectPropClipPreferencesSlaveParam", {}, 0);
  p.String("OfxPluginPropFilePath", {bundle_});
}

// Opens the bundle's binary, gives it the host and attaches its first plug-in. On failure it
// returns false with the reason in error; a library that was opened stays open until the
// destructor closes it.
bool TestHost::Load(const std::string& bundle_folder) {
  bundle_ = bundle_folder;
  descriptor_.props.String("OfxPluginPropFilePath", {bundle_});
  // The binary is named after the bundle, in the architecture's folder.
  std::string name = bundle_folder.substr(bundle_folder.find_last_of('/') + 1);
  name = name.substr(0, name.size() - std::string(".bundle").size());
  const std::string binary = bundle_folder + "/Contents/Linux-x86-64/" + name;
  // RTLD_NOW makes a missing symbol fail here with a message instead of in the middle of a test,
  // and RTLD_LOCAL keeps the binary's symbols out of later lookups.
  library_ = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    error = dlerror();
    return false;
  }
  using SetHostFn = OfxStatus (*)(const OfxHost*);
  using CountFn = int (*)();
  using GetFn = OfxPlugin* (*)(int);
  // This entry point is optional, so a binary without it is accepted. If it exists, it is called
  // before the plug-ins are counted and may refuse the host.
  if (auto set_host = reinterpret_cast<SetHostFn>(dlsym(library_, "OfxSetHost"))) {
    if (set_host(&host_) != kOfxStatOK) {
      error = "OfxSetHost refused the host";
      return false;
    }
  }
  auto count = reinterpret_cast<CountFn>(dlsym(library_, "OfxGetNumberOfPlugins"));
  auto get = reinterpret_cast<GetFn>(dlsym(library_, "OfxGetPlugin"));
  if (count == nullptr || get == nullptr) {
    error = "the binary lacks OfxGetNumberOfPlugins or OfxGetPlugin";
    return false;
  }
  if (count() < 1) {
    error = "no plug-in in the binary";
    return false;
  }
  return Attach(get(0));
}

// Checks the plug-in record and passes it the host. plugin_ is assigned before the checks, so a
// false result must stop the test: Call would use the record without looking again.
bool TestHost::Attach(OfxPlugin* plugin) {
  plugin_ = plugin;
  if (plugin_ == nullptr) {
    error = "no plug-in record";
    return false;
  }
  if (plugin_->pluginApi == nullptr || std::strcmp(plugin_->pluginApi, "OfxImageEffectPluginAPI") ||
      plugin_->apiVersion != 1 || plugin_->setHost == nullptr || plugin_->mainEntry == nullptr) {
    error = "not an image effect plug-in of API version 1";
    return false;
  }
  // The plug-in may keep this pointer, so the TestHost must stay in place for as long as the
  // plug-in is used.
  plugin_->setHost(&host_);
  return true;
}

// Sends one action through the plug-in's main entry. The argument sets are live only during the
// call, so a plug-in that keeps their handles gets kOfxStatErrBadHandle when it uses them later.
// Requires a successful Attach.
OfxStatus TestHost::Call(const char* action, const void* handle, PropertySet* in,
                         PropertySet* out) {
  if (in != nullptr) AddLive(in);
  if (out != nullptr) AddLive(out);
  const OfxStatus st = plugin_->mainEntry(action, handle, in != nullptr ? in->Handle() : nullptr,
                                          out != nullptr ? out->Handle() : nullptr);
  if (in != nullptr) RemoveLive(in);
  if (out != nullptr) RemoveLive(out);
  return st;
}

OfxStatus TestHost::LoadAction() {
  return Call("OfxActionLoad", nullptr, nullptr, nullptr);
}

// The plug-in writes into descriptor_.props, which DescribeInContext then copies, so this has to
// come first.
OfxStatus TestHost::Describe() {
  return Call("OfxActionDescribe", descriptor_.Handle(), nullptr, nullptr);
}

// Starts a new context descriptor from a copy of the described properties, so changes the plug-in
// makes here do not reach descriptor_. The plug-in defines its clips and parameters on context_,
// from which CreateInstance builds instances.
OfxStatus TestHost::DescribeInContext(const std::string& context) {
  context_ = std::make_unique<Effect>();
  context_->props = descriptor_.props;  // the described properties, as a fresh handle
  context_->props.what = "context descriptor";
  context_->props.String("OfxImageEffectPropContext", {context});
  // Must be set again for each Effect, since the pointer has to refer to its own properties.
  context_->params.props = &context_->props;
  AddLive(&context_->props);
  PropertySet in;
  in.what = "describe in context arguments";
  in.String("OfxImageEffectPropContext", {context});
  return Call("OfxImageEffectActionDescribeInContext", context_->Handle(), &in, nullptr);
}

// Builds an instance by copying the context's properties, parameters and clips, then sends the
// create action. DescribeInContext must have run. The caller owns the result and hands it to
// DestroyInstance, even when status reports a failure. Clips get the given depth but no pixels;
// supplying a picture is left to the test.
Effect* TestHost::CreateInstance(const std::string& depth, OfxStatus* status) {
  auto* e = new Effect;
  e->props = context_->props;
  e->props.what = "instance";
  e->props.String("OfxPropType", {"OfxTypeImageEffectInstance"});
  e->props.Pointer("OfxPropInstanceData", nullptr);
  // The handle that Describe was called with, so the plug-in can find its way back from an
  // instance to its descriptor.
  e->props.Pointer("OfxImageEffectPropPluginHandle", descriptor_.Handle());
  e->props.Double("OfxImageEffectPropProjectSize", {64, 48}, 2);
  e->props.Double("OfxImageEffectPropProjectOffset", {0, 0}, 2);
  e->props.Double("OfxImageEffectPropProjectExtent", {64, 48}, 2);
  e->props.Double("OfxImageEffectPropPixelAspectRatio", {1.0});
  e->props.Double("OfxImageEffectInstancePropEffectDuration", {100});
  e->props.Int("OfxImageEffectInstancePropSequentialRender", {0});
  e->props.Double("OfxImageEffectPropFrameRate", {24.0});
  e->props.Int("OfxPropIsInteractive", {0});
  e->props.Int("OfxImageEffectPropInAnalysis", {0});
  e->params.props = &e->props;
  for (const std::string& name : context_->params.order) {
    const Param& d = *context_->params.params.at(name);
    auto p = std::make_unique<Param>();
    p->type = d.type;
    p->props = d.props;
    p->props.String("OfxPropType", {"OfxTypeParameterInstance"});
    // Reads the default as the plug-in left it after describing, so a default of 0.5 becomes the
    // instance's first value.
    if (d.type == "OfxParamTypeDouble") {
      p->value = d.props.GetDouble("OfxParamPropDefault");
    } else {
      p->choice = d.props.GetInt("OfxParamPropDefault");
    }
    AddLive(&p->props);
    e->params.order.push_back(name);
    e->params.params[name] = std::move(p);
  }
  for (const auto& [name, d] : context_->clips) {
    auto c = std::make_unique<Clip>();
    c->name = name;
    c->props = d->props;
    c->props.what = "clip instance " + name;
    c->props.String("OfxImageEffectPropPixelDepth", {depth});
    c->props.String("OfxImageEffectPropComponents", {"OfxImageComponentRGBA"});
    c->props.String("OfxImageClipPropUnmappedPixelDepth", {depth});
    c->props.String("OfxImageClipPropUnmappedComponents", {"OfxImageComponentRGBA"});
    c->props.String("OfxImageEffectPropPreMultiplication", {"OfxImageAlphaUnPremultiplied"});
    c->props.Double("OfxImagePropPixelAspectRatio", {1.0});
    c->props.Double("OfxImageEffectPropFrameRate", {24.0});
    // The range includes both ends, so 0 to 99 matches the effect duration of 100.
    c->props.Double("OfxImageEffectPropFrameRange", {0, 99}, 2);
    c->props.Double("OfxImageEffectPropUnmappedFrameRate", {24.0});
    c->props.Double("OfxImageEffectPropUnmappedFrameRange", {0, 99}, 2);
    c->props.String("OfxImageClipPropFieldOrder", {"OfxFieldNone"});
    c->props.Int("OfxImageClipPropConnected", {1});
    c->props.Int("OfxImageClipPropContinuousSamples", {0});
    c->picture.depth = depth;
    AddLive(&c->props);
    e->clips[name] = std::move(c);
  }
  // The instance, its parameters and its clips are all live before the action, because the plug-in
  // may use their handles while it runs.
  AddLive(&e->props);
  *status = Call("OfxActionCreateInstance", e->Handle(), nullptr, nullptr);
  return e;
}

// The action comes first, while the handles still work. The property sets are then taken off the
// live list and the instance is deleted whatever status the plug-in returned, so e must not be
// used afterwards.
OfxStatus TestHost::DestroyInstance(Effect* e) {
  const OfxStatus st = Call("OfxActionDestroyInstance", e->Handle(), nullptr, nullptr);
  RemoveLive(&e->props);
  for (auto& [name, p] : e->params.params) RemoveLive(&p->props);
  for (auto& [name, c] : e->clips) RemoveLive(&c->props);
  delete e;
  return st;
}

OfxStatus TestHost::Unload() {
  return Call("OfxActionUnload", nullptr, nullptr, nullptr);
}

// Changes the value that the plug-in reads next, without sending it any action about the change.
// An unknown name throws from at(). For a choice the number is cut to an int, so 2.9 selects 2.
void TestHost::SetValue(Effect* e, const std::string& name, double value) {
  Param& p = *e->params.params.at(name);
  if (p.type == "OfxParamTypeDouble") {
    p.value = value;
  } else {
    p.choice = static_cast<int>(value);
  }
}

// Tells whether a status is one the given action may return, so tests can reject odd replies even
// when a failure is expected. kOfxStatReplyDefault, for example, passes for load but not for
// describe or render. An action not named here is held to the last list.
bool AllowedStatus(const std::string& action, OfxStatus st) {
  const auto any = [st](std::initializer_list<OfxStatus> l) {
    for (OfxStatus s : l) {
      if (s == st) return true;
    }
    return false;
  };
  if (action == "OfxActionLoad") {
    return any({kOfxStatOK, kOfxStatReplyDefault, kOfxStatFailed, kOfxStatErrFatal});
  }
  if (action == "OfxActionDescribe") {
    return any({kOfxStatOK, kOfxStatErrMissingHostFeature, kOfxStatErrMemory, kOfxStatFailed,
                kOfxStatErrFatal});
  }
  if (action == "OfxActionUnload") return any({kOfxStatOK, kOfxStatReplyDefault, kOfxStatErrFatal});
  if (action == "OfxImageEffectActionRender") {
    return any({kOfxStatOK, kOfxStatFailed, kOfxStatErrFatal, kOfxStatErrMemory});
  }
  if (action == "OfxActionCreateInstance" || action == "OfxActionDestroyInstance") {
    return any(
        {kOfxStatOK, kOfxStatReplyDefault, kOfxStatErrFatal, kOfxStatErrMemory, kOfxStatFailed});
  }
  // Describe in context, clip preferences, the regions, identity and the sequence actions.
  return any({kOfxStatOK, kOfxStatReplyDefault, kOfxStatFailed, kOfxStatErrFatal, kOfxStatErrMemory,
              kOfxStatErrMissingHostFeature});
}

std::string BundleFolder() {
  return TIDEWARP_OFX_BUNDLE;
}

}  // namespace ofx_test
