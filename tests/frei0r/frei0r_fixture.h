// The frei0r module loaded as a frei0r host loads it (dlopen, the f0r_ functions by
// name), frames in the frei0r layout, and an independent model of whole-pixel shifts.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

extern "C" {
#include <frei0r.h>
}

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace frei0r_test {

class Module {
 public:
  Module() {
    handle_ = dlopen(TIDEWARP_FREI0R_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    Resolve(init, "f0r_init");
    Resolve(deinit, "f0r_deinit");
    Resolve(get_plugin_info, "f0r_get_plugin_info");
    Resolve(get_param_info, "f0r_get_param_info");
    Resolve(construct, "f0r_construct");
    Resolve(destruct, "f0r_destruct");
    Resolve(set_param_value, "f0r_set_param_value");
    Resolve(get_param_value, "f0r_get_param_value");
    Resolve(update, "f0r_update");
    Resolve(update2, "f0r_update2");
    if (init() != 1) throw std::runtime_error("f0r_init failed");
  }
  ~Module() {
    deinit();
    dlclose(handle_);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  int (*init)();
  void (*deinit)();
  void (*get_plugin_info)(f0r_plugin_info_t*);
  void (*get_param_info)(f0r_param_info_t*, int);
  f0r_instance_t (*construct)(unsigned, unsigned);
  void (*destruct)(f0r_instance_t);
  void (*set_param_value)(f0r_instance_t, f0r_param_t, int);
  void (*get_param_value)(f0r_instance_t, f0r_param_t, int);
  void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*);
  void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*,
                  uint32_t*);

 private:
  template <typename F>
  void Resolve(F& f, const char* name) {
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) throw std::runtime_error(std::string("no ") + name);
    f = reinterpret_cast<F>(symbol);
  }
  void* handle_ = nullptr;
};

// frei0r's parameter indices, as a host numbers them.
enum : int { kDistance, kDirection, kSpeed, kTiling, kMilliseconds, kThreads, kParamCount };

// The frei0r value of a control's value, as the module's explanations state the mapping:
// x / 100000 for Distance, Direction and Speed, modulo 1 (so a negative x is 1 less
// |x| / 100000), x / 1000 for Threads.
inline double Frei0rValue(int index, double x) {
  if (index == kThreads) return x / 1000.0;
  return x < 0 ? 1.0 - (-x) / 100000.0 : x / 100000.0;
}

// The middle of an edge mode's quarter of the Tiling value.
inline double TilingValue(const std::string& mode) {
  if (mode == "off") return 0.125;
  if (mode == "repeat") return 0.375;
  if (mode == "mirror") return 0.625;
  if (mode == "slide") return 0.875;
  throw std::invalid_argument("no edge mode " + mode);
}

// An instance with typed setters, destroyed with the test.
class Instance {
 public:
  Instance(const Module& m, unsigned width, unsigned height)
      : m_(m), instance_(m.construct(width, height)) {}
  ~Instance() {
    if (instance_ != nullptr) m_.destruct(instance_);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  f0r_instance_t get() const { return instance_; }
  void Set(int index, double value) const { m_.set_param_value(instance_, &value, index); }
  // A control's value in its own units, through the mapping.
  void SetReal(int index, double x) const { Set(index, Frei0rValue(index, x)); }
  void SetTiling(const std::string& mode) const { Set(kTiling, TilingValue(mode)); }
  double Get(int index) const {
    double value = -12345.0;
    m_.get_param_value(instance_, &value, index);
    return value;
  }
  void Update(double time, const uint32_t* in, uint32_t* out) const {
    m_.update(instance_, time, in, out);
  }

 private:
  const Module& m_;
  f0r_instance_t instance_;
};

// A frame as frei0r lays it out: width x height pixels of R, G, B, A bytes, rows of
// width x 4 bytes, allocated to its exact size so that AddressSanitizer sees any access
// beyond it.
struct Frame {
  Frame(int w, int h) : width(w), height(h), words(static_cast<size_t>(w) * h, 0u) {}
  int width, height;
  std::vector<uint32_t> words;
  uint8_t* Pixel(int x, int y) {
    return reinterpret_cast<uint8_t*>(words.data()) + (static_cast<size_t>(y) * width + x) * 4;
  }
  const uint8_t* Pixel(int x, int y) const {
    return reinterpret_cast<const uint8_t*>(words.data()) +
           (static_cast<size_t>(y) * width + x) * 4;
  }
  uint32_t* data() { return words.data(); }
  const uint32_t* data() const { return words.data(); }
  bool operator==(const Frame& o) const {
    return width == o.width && height == o.height && words == o.words;
  }
  bool operator!=(const Frame& o) const { return !(*this == o); }
};

// Varied colours and alphas; about one pixel in eight transparent with colour kept.
inline Frame Pattern(int w, int h, uint32_t seed = 1) {
  Frame f(w, h);
  uint32_t s = seed * 2654435761u + 977u;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      uint8_t* p = f.Pixel(x, y);
      p[0] = static_cast<uint8_t>(s);
      p[1] = static_cast<uint8_t>(s >> 8);
      p[2] = static_cast<uint8_t>(s >> 16);
      p[3] = (s & 0x700) == 0 ? 0 : static_cast<uint8_t>(s >> 24);
    }
  }
  return f;
}

// The edge modes as a frei0r user sees them, written out plainly: the column or row a
// coordinate v shows on a side of n pixels, or -1 for none.
inline int ModelEdge(int v, int n, const std::string& mode) {
  if (v >= 0 && v < n) return v;
  if (mode == "repeat") return ((v % n) + n) % n;
  if (mode == "slide") return v < 0 ? 0 : n - 1;
  if (mode == "mirror") {
    const int m = ((v % (2 * n)) + 2 * n) % (2 * n);
    return m < n ? m : 2 * n - 1 - m;
  }
  return -1;
}

// The image moved by (dx, dy) whole pixels: each output pixel is the input pixel it
// shows, byte for byte, or transparent black.
inline Frame ModelShift(const Frame& in, int dx, int dy, const std::string& mode) {
  Frame out(in.width, in.height);
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      const int sx = ModelEdge(x - dx, in.width, mode);
      const int sy = ModelEdge(y - dy, in.height, mode);
      if (sx >= 0 && sy >= 0) std::memcpy(out.Pixel(x, y), in.Pixel(sx, sy), 4);
    }
  }
  return out;
}

// The first pixel where two frames differ, for failure messages.
inline std::string FirstDifference(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height) return "sizes differ";
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      if (std::memcmp(a.Pixel(x, y), b.Pixel(x, y), 4) != 0) {
        const uint8_t* p = a.Pixel(x, y);
        const uint8_t* q = b.Pixel(x, y);
        return "first difference at (" + std::to_string(x) + ", " + std::to_string(y) +
               "): " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
               std::to_string(p[2]) + "," + std::to_string(p[3]) + " vs " + std::to_string(q[0]) +
               "," + std::to_string(q[1]) + "," + std::to_string(q[2]) + "," + std::to_string(q[3]);
      }
    }
  }
  return "no difference";
}

}  // namespace frei0r_test
