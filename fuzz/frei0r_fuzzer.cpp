// Fuzz target of the frei0r module's C API as a host could drive it: an instance of any
// small size, then any sequence of parameter values (any double, NaN and infinities
// included; any index), text passed where a value belongs (as GStreamer's wrapper passes
// a string set while playing), reads of the values, and updates at any time, into a
// separate frame, in place, without an input, or through f0r_update2. Frames are
// allocated to their exact size, so AddressSanitizer reports any byte read or written
// beyond them. At Distance and Speed 0 every update must give back its input; every value
// read back is within frei0r's 0 to 1.
//
// Input record (little-endian; missing bytes read as 0):
//   0 u8 width (mod 41)   1 u8 height (mod 41)   2 u8 seed of the input frame's bytes
//   then up to 32 operations, each a u8 kind (mod 4) and its fields:
//     0 set a double:  u8 index (as int8), f64 value
//     1 set text:      u8 index (as int8), u8 length (mod 16), that many bytes, passed
//                      as the 16 bytes of the text itself or as a pointer to it
//     2 update:        f64 time, u8 flags: 1 in place, 2 no input, 4 through f0r_update2
//     3 read a value:  u8 index (as int8)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "fuzz_input.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "frei0r_fuzzer: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const unsigned width = input.U8() % 41;
  const unsigned height = input.U8() % 41;
  uint32_t s = input.U8() * 2654435761u + 1u;

  const size_t pixels = size_t{width} * height;
  std::vector<uint32_t> in(pixels);
  for (uint32_t& p : in) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    p = s;
  }

  f0r_instance_t instance = f0r_construct(width, height);
  Check(instance != nullptr, "f0r_construct gave no instance");
  for (int op = 0; op < 32 && input.rest_size() > 0; ++op) {
    switch (input.U8() % 4) {
      case 0: {
        const int index = static_cast<int8_t>(input.U8());
        double value = input.F64();
        f0r_set_param_value(instance, &value, index);
        break;
      }
      case 1: {
        const int index = static_cast<int8_t>(input.U8());
        const uint8_t length = input.U8();
        char text[16] = {};
        for (size_t i = 0; i < length % 16u; ++i) text[i] = static_cast<char>(input.U8());
        char* pointer = text;
        if (length & 0x80) {
          f0r_set_param_value(instance, &pointer, index);
        } else {
          f0r_set_param_value(instance, text, index);
        }
        break;
      }
      case 2: {
        const double time = input.F64();
        const uint8_t flags = input.U8();
        std::vector<uint32_t> out(pixels, 0xdeadbeefu);
        const uint32_t* from = in.data();
        if (flags & 1) {
          out = in;
          from = out.data();
        }
        if (flags & 2) from = nullptr;
        if (flags & 4) {
          f0r_update2(instance, time, from, nullptr, nullptr, out.data());
        } else {
          f0r_update(instance, time, from, out.data());
        }
        double distance = -1, speed = -1;
        f0r_get_param_value(instance, &distance, 0);
        f0r_get_param_value(instance, &speed, 2);
        if (from != nullptr && distance == 0.0 && speed == 0.0) {
          Check(out == in, "an update at Distance and Speed 0 changed the frame");
        }
        if (from == nullptr) {
          for (uint32_t p : out) Check(p == 0, "an update without an input left pixels");
        }
        break;
      }
      default: {
        const int index = static_cast<int8_t>(input.U8());
        double value = -1;
        f0r_get_param_value(instance, &value, index);
        if (index >= 0 && index < 6) Check(value >= 0.0 && value <= 1.0, "a value beyond 0 to 1");
        break;
      }
    }
  }
  f0r_destruct(instance);
  return 0;
}
