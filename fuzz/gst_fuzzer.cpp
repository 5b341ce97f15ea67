// Fuzz target of the GStreamer plugin's mapping and render, as the element drives them: a
// frame of any small size in any format the element takes, rows with spare bytes after
// their pixels, then any sequence of property values (any double, NaN and infinities
// included; any Tiling value) and renders at any stream time, valid or not. The frame is
// allocated to its exact size (the last row ends at its last pixel), so AddressSanitizer
// reports any byte read or written beyond it; so is the output frame. Every render leaves
// the rows' spare bytes as they were; at Distance and Speed 0 it gives the frame back, padding
// channels white; the values stay within the properties' ranges.
//
// Input record (little-endian; missing bytes read as 0):
//   0 u8 format (an index into the formats, mod their count)
//   1 u8 width (mod 41)   2 u8 height (mod 41)   3 u8 spare bytes a row (mod 16)
//   4 u8 seed of the frame's bytes
//   then up to 24 operations, each a u8 kind (mod 2) and its fields:
//     0 set a property: u8 which (mod 4: distance, direction, speed, tiling), f64 value
//                       (Tiling: the value's integer part, if it has one within int32)
//     1 render:         u32 low and u32 high half of the stream time in ns, u8 valid (bit 0),
//                       u8 flags (bit 0: start from an empty scratch; bit 1: in place, else
//                       into a frame of its own with rows as long)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "gst_mapping.h"
#include "render.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "gst_fuzzer: %s\n", what);
    std::abort();
  }
}

bool Within(double v, const gst_mapping::DoubleRange& r) {
  return v >= r.min && v <= r.max;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const gst_mapping::Layout& l = gst_mapping::kLayouts[input.U8() % gst_mapping::kLayoutCount];
  const int32_t width = input.U8() % 41;
  const int32_t height = input.U8() % 41;
  const int64_t row = int64_t{width} * l.pixel_bytes;
  const int64_t stride = row + input.U8() % 16;
  uint32_t s = input.U8() * 2654435761u + 1u;
  if (!gst_render::Renderable(l, width, height)) return 0;  // refused at negotiation

  std::vector<unsigned char> in(static_cast<size_t>(stride * (height - 1) + row));
  for (unsigned char& b : in) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    b = static_cast<unsigned char>(s);
  }
  // The frame at rest: padding channels white.
  std::vector<unsigned char> rest = in;
  if (l.padding >= 0) {
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        std::memset(&rest[y * stride + x * l.pixel_bytes + l.padding * l.channel_bytes], 0xff,
                    static_cast<size_t>(l.channel_bytes));
      }
    }
  }

  gst_mapping::Values values = gst_mapping::Defaults();
  std::vector<unsigned char> scratch;
  for (int op = 0; op < 24 && input.rest_size() > 0; ++op) {
    if (input.U8() % 2 == 0) {
      const uint8_t which = input.U8() % 4;
      const double v = input.F64();
      switch (which) {
        case 0:
          gst_mapping::SetDistance(values, v);
          break;
        case 1:
          gst_mapping::SetDirection(values, v);
          break;
        case 2:
          gst_mapping::SetSpeed(values, v);
          break;
        default:
          if (std::isfinite(v) && std::fabs(v) < 2147483647.0) {
            gst_mapping::SetTiling(values, static_cast<int32_t>(v));
          }
          break;
      }
      Check(Within(values.distance, gst_mapping::kDistanceRange) &&
                Within(values.direction, gst_mapping::kDirectionRange) &&
                Within(values.speed, gst_mapping::kSpeedRange) && values.tiling >= 1 &&
                values.tiling <= 4,
            "a value outside its property's range");
      continue;
    }
    const uint64_t low = input.U32();
    const uint64_t ns = (uint64_t{input.U32()} << 32) | low;
    const bool valid = input.U8() & 1;
    const uint8_t flags = input.U8();
    if (flags & 1) scratch.clear();
    const bool in_place = flags & 2;
    std::vector<unsigned char> source = in;
    std::vector<unsigned char> frame = in_place ? in : std::vector<unsigned char>(in.size(), 0xa5);
    const std::vector<unsigned char> before = frame;
    const gst_render::Frame to{frame.data(), stride, width, height};
    gst_render::RenderFrame(l, values, gst_mapping::TimeOf(ns, valid),
                            in_place ? to : gst_render::Frame{source.data(), stride, width, height},
                            to, scratch);
    Check(in_place || source == in, "a render changed its input");
    for (int32_t y = 0; y + 1 < height; ++y) {
      Check(std::memcmp(&frame[y * stride + row], &before[y * stride + row],
                        static_cast<size_t>(stride - row)) == 0,
            "a render wrote beyond a row's pixels");
    }
    if (values.distance == 0.0 && values.speed == 0.0) {
      for (int32_t y = 0; y < height; ++y) {
        Check(std::memcmp(&frame[y * stride], &rest[y * stride], static_cast<size_t>(row)) == 0,
              "a render at Distance and Speed 0 changed the frame");
      }
    }
  }
  return 0;
}
