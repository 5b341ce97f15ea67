// Fuzz target of the MLT filter as MLT drives it: the module registered with a real MLT
// repository (no other modules loaded), a filter made by MLT's factory for a profile of any
// size and frame rate (zero and negative ones included), any text in its four properties
// (numbers, keyframe strings, times, names, bytes), any in and out point, and frames at
// any position rendered at any size, the image made by a stand-in producer to the exact
// size asked. AddressSanitizer reports any byte read or written beyond an image. Every
// render must give back an rgba image of the size asked; with Distance and Speed "0" it must
// be the input itself.
//
// Input record (little-endian; missing bytes read as 0):
//   0 u8 profile width (mod 41)    1 u8 profile height (mod 41)
//   2 i32 frame rate numerator     6 i32 frame rate denominator
//   10 then up to 24 operations, each a u8 kind (mod 3) and its fields:
//     0 set text:   u8 property (mod 6: distance, direction, speed, tiling, in, out),
//                   u8 length (mod 48), that many bytes
//     1 render:     i32 position, u8 width (mod 41), u8 height (mod 41), u8 flags: 1 the
//                   sizes times 8 (frames large enough to be shared out over threads)
//     2 zero:       Distance and Speed "0", Direction and Tiling as they are
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <framework/mlt.h>
}

#include "fuzz_input.h"

extern "C" void mlt_register(mlt_repository repository);

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "mlt_fuzzer: %s\n", what);
    std::abort();
  }
}

mlt_repository Repository() {
  // A folder without modules: MLT registers only what mlt_register adds.
  static mlt_repository repository = [] {
    mlt_repository r = mlt_factory_init("/nonexistent/mlt-fuzz-modules");
    Check(r != nullptr, "mlt_factory_init failed");
    mlt_register(r);
    return r;
  }();
  return repository;
}

// The byte of the stand-in producer's image at `i`.
uint8_t SourceByte(size_t i) {
  uint32_t s = static_cast<uint32_t>(i) * 2654435761u;
  s ^= s >> 15;
  return static_cast<uint8_t>(s);
}

// The stand-in producer: an rgba image of exactly the size asked.
int Produce(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
            int /*writable*/) {
  if (*width <= 0 || *height <= 0) return 1;
  const int size = *width * *height * 4;
  auto* data = static_cast<uint8_t*>(mlt_pool_alloc(size));
  if (data == nullptr) return 1;
  for (int i = 0; i < size; ++i) data[i] = SourceByte(static_cast<size_t>(i));
  mlt_frame_set_image(frame, data, size, mlt_pool_release);
  *image = data;
  *format = mlt_image_rgba;
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  mlt_repository repository = Repository();
  (void)repository;

  mlt_profile profile = mlt_profile_init(nullptr);
  Check(profile != nullptr, "mlt_profile_init failed");
  profile->width = input.U8() % 41;
  profile->height = input.U8() % 41;
  profile->frame_rate_num = input.I32();
  profile->frame_rate_den = input.I32();
  mlt_filter filter = mlt_factory_filter(profile, "qz_tidewarp", nullptr);
  Check(filter != nullptr, "the factory made no qz_tidewarp");
  mlt_properties p = MLT_FILTER_PROPERTIES(filter);
  static const char* const kNames[] = {"distance", "direction", "speed", "tiling", "in", "out"};
  bool still = false;

  for (int op = 0; op < 24 && input.rest_size() > 0; ++op) {
    switch (input.U8() % 3) {
      case 0: {
        const char* name = kNames[input.U8() % 6];
        std::string text(input.U8() % 48, '\0');
        for (char& c : text) c = static_cast<char>(input.U8());
        mlt_properties_set(p, name, text.c_str());
        still = false;
        break;
      }
      case 1: {
        const int position = input.I32();
        const uint8_t w8 = input.U8(), h8 = input.U8(), flags = input.U8();
        const int scale = (flags & 1) ? 8 : 1;
        int width = (w8 % 41) * scale, height = (h8 % 41) * scale;
        const int asked_width = width, asked_height = height;
        mlt_frame frame = mlt_frame_init(nullptr);
        Check(frame != nullptr, "mlt_frame_init failed");
        mlt_frame_set_position(frame, position);
        mlt_frame_push_get_image(frame, Produce);
        frame = mlt_filter_process(filter, frame);
        uint8_t* image = nullptr;
        mlt_image_format format = mlt_image_rgba;
        const int error = mlt_frame_get_image(frame, &image, &format, &width, &height, 0);
        if (asked_width > 0 && asked_height > 0 && error == 0) {
          Check(image != nullptr && format == mlt_image_rgba, "no rgba image came back");
          Check(width == asked_width && height == asked_height, "the image changed size");
          if (still) {
            for (size_t i = 0; i < size_t{4} * width * height; ++i) {
              Check(image[i] == SourceByte(i), "a still filter changed the image");
            }
          }
        }
        mlt_frame_close(frame);
        break;
      }
      default:
        mlt_properties_set(p, "distance", "0");
        mlt_properties_set(p, "speed", "0");
        mlt_properties_set(p, "in", "0");
        mlt_properties_set(p, "out", "0");
        still = true;
        break;
    }
  }
  mlt_filter_close(filter);
  mlt_profile_close(profile);
  return 0;
}
