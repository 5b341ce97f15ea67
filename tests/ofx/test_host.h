// Our OpenFX test host: it loads a plug-in bundle from its folder layout with dlopen and
// drives it as an OpenFX host does, with property sets, parameters, clips and images it
// owns. Every property the host knows is declared with its type, dimension and default,
// the names written out here as the OpenFX reference spells them (not taken from the
// plug-in's declarations), so a misspelt name in the plug-in is an unknown property here.
// Descriptors are filled with their defaults before the plug-in describes itself. Any
// suite call can be made to fail (FailAt), and a ledger counts what the plug-in holds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ofx_api.h"

namespace ofx_test {

enum class Kind { Int, Double, String, Pointer };

struct Prop {
  Kind kind = Kind::Int;
  int dimension = 1;  // 0: any number of values
  std::vector<int> ints;
  std::vector<double> doubles;
  std::vector<std::string> strings;
  std::vector<void*> pointers;
  size_t Size() const;
};

struct PropertySet {
  std::string what;  // for messages
  std::map<std::string, Prop> props;

  void Int(const std::string& name, std::vector<int> v, int dimension = -1);
  void Double(const std::string& name, std::vector<double> v, int dimension = -1);
  void String(const std::string& name, std::vector<std::string> v, int dimension = -1);
  void Pointer(const std::string& name, void* v);
  int GetInt(const std::string& name, int index = 0) const;
  double GetDouble(const std::string& name, int index = 0) const;
  std::string GetString(const std::string& name, int index = 0) const;
  bool Has(const std::string& name) const { return props.count(name) != 0; }
  OfxPropertySetHandle Handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
};

struct Param {
  PropertySet props;
  std::string type;
  double value = 0.0;  // doubles
  int choice = 0;      // choices
};

struct ParamSet {
  PropertySet* props = nullptr;  // the effect's
  std::map<std::string, std::unique_ptr<Param>> params;
  std::vector<std::string> order;
};

// An image in OpenFX's memory layout: rows bottom to top at `row_bytes` (negative: the
// storage holds them top to bottom), R, G, B, A per pixel.
struct Picture {
  OfxRectI bounds{0, 0, 0, 0};
  std::string depth = "OfxBitDepthByte";
  std::string premultiplication = "OfxImageAlphaUnPremultiplied";
  bool top_down_storage = false;
  std::vector<unsigned char> storage;

  static Picture Make(OfxRectI bounds, const std::string& depth, bool top_down = false);
  int ChannelBytes() const;
  int64_t RowBytes() const;  // |row_bytes|
  // The first byte of the pixel at OpenFX pixel (x, y); y up.
  unsigned char* At(int x, int y);
  const unsigned char* At(int x, int y) const;
  void* Data();  // the pixel at (bounds.x1, bounds.y1)
  int RowBytesSigned() const;
  double Channel(int x, int y, int c) const;  // as stored: 0..255, 0..65535, float
  void SetChannel(int x, int y, int c, double v);
};

struct Clip {
  PropertySet props;
  std::string name;
  OfxRectD rod{0, 0, 0, 0};  // canonical
  Picture picture;           // what clipGetImage hands out (the output: rendered into)
  bool has_picture = true;
};

struct Effect {
  PropertySet props;
  ParamSet params;
  std::map<std::string, std::unique_ptr<Clip>> clips;
  Clip* Source() { return clips.at("Source").get(); }
  Clip* Output() { return clips.at("Output").get(); }
  OfxImageEffectHandle Handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
};

// What one call into a suite did wrong, or what the host noticed about the plug-in.
struct Ledger {
  std::atomic<int64_t> images_out{0};   // fetched and not released
  std::atomic<int64_t> memory_out{0};   // image memory allocated and not freed
  std::atomic<int64_t> locks_out{0};    // image memory locked and not unlocked
  std::atomic<int64_t> threads_run{0};  // multiThread calls that ran
};

// The threads of the multi-thread suite, kept from call to call as a host's pool is. One
// call runs at a time; the caller's thread is thread 0.
class ThreadPool {
 public:
  ThreadPool() = default;
  ~ThreadPool();
  void Run(OfxThreadFunctionV1* function, unsigned int n, void* arg);

 private:
  void Work();
  std::mutex job_;  // one call at a time
  std::mutex m_;
  std::condition_variable start_, done_;
  std::vector<std::thread> workers_;
  OfxThreadFunctionV1* function_ = nullptr;
  void* arg_ = nullptr;
  unsigned int n_ = 0, next_ = 0, remaining_ = 0;
  uint64_t generation_ = 0;
  bool stop_ = false;
};

class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Loads the bundle, calls OfxSetHost when the binary has it, checks the plug-in's
  // record and calls its setHost. False (with `error`) when any of that fails.
  bool Load(const std::string& bundle_folder);
  // The same for a plug-in linked into the process (the fuzzer's): its record as its
  // OfxGetPlugin returned it.
  bool Attach(OfxPlugin* plugin);
  const OfxPlugin* plugin() const { return plugin_; }
  void* library() const { return library_; }

  // The actions, with their arguments made as a host makes them.
  OfxStatus Call(const char* action, const void* handle, PropertySet* in, PropertySet* out);
  OfxStatus LoadAction();
  OfxStatus Describe();
  OfxStatus DescribeInContext(const std::string& context);
  // An instance of the context described last, its clips connected at `depth`.
  Effect* CreateInstance(const std::string& depth, OfxStatus* status);
  OfxStatus DestroyInstance(Effect* effect);
  OfxStatus Unload();

  // Sets a parameter's value (a double, or a choice's index).
  static void SetValue(Effect* e, const std::string& name, double value);

  PropertySet& host_props() { return host_props_; }
  Effect& descriptor() { return descriptor_; }
  Effect* context_descriptor() { return context_.get(); }

  // The suite calls after this many more fail (1: the next), or none when negative.
  void FailAt(int64_t n) {
    calls_ = 0;
    fail_at_ = n;
  }
  int64_t calls() const { return calls_; }
  bool faulted() const { return faulted_; }
  bool Fault();  // one suite call: true when this one is to fail

  // Suites the host has; taking one away makes fetchSuite answer null for it.
  std::set<std::string> missing_suites;
  unsigned int cpus = 4;      // what multiThreadNumCPUs reports
  bool threads_fail = false;  // multiThread answers kOfxStatFailed without running anything
  OfxStatus source_fetch_status = kOfxStatOK;  // what clipGetImage on Source answers, if not OK
  Ledger ledger;
  ThreadPool pool;
  std::mutex mutex;                       // guards the fields below
  std::vector<std::string> unknown_sets;  // properties the plug-in set that do not exist
  std::vector<std::string> messages;
  std::string error;

  static TestHost* Current();
  bool Live(const PropertySet* set);
  void AddLive(PropertySet* set);
  void RemoveLive(PropertySet* set);

 private:
  void FillEffectDescriptor(PropertySet& p);

  OfxHost host_{};
  PropertySet host_props_;
  void* library_ = nullptr;
  OfxPlugin* plugin_ = nullptr;
  Effect descriptor_;
  std::unique_ptr<Effect> context_;
  std::string bundle_;
  std::set<const PropertySet*> live_;
  std::atomic<int64_t> calls_{0};
  std::atomic<int64_t> fail_at_{-1};
  std::atomic<bool> faulted_{false};
};

// Whether `status` is one the API allows `action` to return.
bool AllowedStatus(const std::string& action, OfxStatus status);

// The path of the bundle the build made.
std::string BundleFolder();

}  // namespace ofx_test
