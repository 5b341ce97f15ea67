// Fuzz target of the offset engine: BuildOffsetInfo on any parameter values, time and
// resolution, then FillFunc over an output placed anywhere in the layer, reading a
// source image that is allocated to its exact size. Every byte of that allocation outside
// the source window (the first src_width columns of the first src_height rows) is
// poisoned, so AddressSanitizer reports any read outside the window, and
// UndefinedBehaviorSanitizer any undefined arithmetic.
//
// Input record (little-endian; missing bytes read as 0):
//   0 f64 Distance          8 f64 Speed            16 i32 Direction (16.16 degrees)
//  20 i32 Tiling           24 i32 current_time     28 u32 time_scale
//  32 i32 downsample_x.num 36 u32 downsample_x.den 40 i32 downsample_y.num
//  44 u32 downsample_y.den 48 i32 layer width      52 i32 layer height
//  56 i32 src_rect left, 60 top, 64 right, 68 bottom
//  72 i32 out_left         76 i32 out_top
//  80 u8 depth (8-bit, 16-bit, float; mod 3)
//  81 u8 source width (mod 65)   82 u8 source height (mod 65)
//  83 u8 output width (mod 33)   84 u8 output height (mod 33)
//  85 u8 row padding in 8-byte steps (mod 4)
//  86 u8 flags: 1 rows stored bottom-up (negative stride), 2 no source image,
//               4 a source image without pixel data
//  87 the source's pixel bytes, repeated to fill it
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fill.h"
#include "fuzz_input.h"
#include "offset_info.h"
#include "param_index.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "engine fuzzer: %s\n", what);
    std::abort();
  }
}

// A source image in one allocation of exactly the bytes its rows span, with only the
// window left readable.
class Source {
 public:
  Source(int32_t width, int32_t height, int32_t pixel_size, int32_t padding_steps, bool bottom_up,
         int64_t window_width, int64_t window_height, const uint8_t* bytes, size_t byte_count) {
    // Rows start on 8-byte boundaries, so that poisoning, which works in 8-byte granules,
    // can mark exactly the bytes after the window in each row.
    const int32_t stride = (width * pixel_size + 7) / 8 * 8 + 8 * padding_steps;
    size_ = height == 0 ? 0 : size_t(height - 1) * stride + size_t(width) * pixel_size;
    storage_ = static_cast<unsigned char*>(std::malloc(std::max<size_t>(size_, 1)));
    for (size_t i = 0; i < size_; ++i) storage_[i] = byte_count ? bytes[i % byte_count] : 0;
    world_ = PF_LayerDef{};
    world_.width = width;
    world_.height = height;
    world_.rowbytes = bottom_up ? -stride : stride;
    world_.data = bottom_up && height > 0 ? storage_ + size_t(height - 1) * stride : storage_;

    ASAN_POISON_MEMORY_REGION(storage_, std::max<size_t>(size_, 1));
    const int64_t rows = std::clamp<int64_t>(window_height, 0, height);
    const int64_t columns = std::clamp<int64_t>(window_width, 0, width);
    for (int64_t y = 0; y < rows && columns > 0; ++y) {
      ASAN_UNPOISON_MEMORY_REGION(RowStart(y), size_t(columns) * pixel_size);
    }
  }
  ~Source() {
    ASAN_UNPOISON_MEMORY_REGION(storage_, std::max<size_t>(size_, 1));
    std::free(storage_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  PF_LayerDef* world() { return &world_; }
  void DropData() { world_.data = nullptr; }

 private:
  unsigned char* RowStart(int64_t y) const {
    return static_cast<unsigned char*>(world_.data) + y * world_.rowbytes;
  }

  unsigned char* storage_;
  size_t size_;
  PF_LayerDef world_;
};

bool ValidFraction(double f) {
  return f == 0.0 || (f >= 1.0 / 4096.0 && f <= 4095.0 / 4096.0);
}

template <typename Pixel>
void Fill(const OffsetInfo& info, int32_t width, int32_t height) {
  std::vector<Pixel> out(size_t(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      Pixel& p = out[size_t(y) * width + x];
      Check(FillFunc<Pixel>(const_cast<OffsetInfo*>(&info), x, y, nullptr, &p) == PF_Err_NONE,
            "FillFunc returned an error");
      if constexpr (PixelTraits<Pixel>::kClamped) {
        // Copied pixels keep their bytes; filtered ones never exceed the channel maximum.
        if (!info.whole_shift) {
          const double m = PixelTraits<Pixel>::kMax;
          Check(p.alpha <= m && p.red <= m && p.green <= m && p.blue <= m,
                "a channel above the maximum");
        }
      }
    }
  }
  if (!out.empty()) {
    const Pixel before = out[0];
    FillFunc<Pixel>(nullptr, 0, 0, nullptr, &out[0]);
    Check(std::memcmp(&before, &out[0], sizeof(Pixel)) == 0, "a null refcon wrote the pixel");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  PF_ParamDef defs[PARAM_COUNT] = {};
  PF_ParamDef* params[PARAM_COUNT] = {nullptr, &defs[1], &defs[2], &defs[3], &defs[4]};
  defs[PARAM_DISTANCE].u.fs_d.value = in.F64();
  defs[PARAM_SPEED].u.fs_d.value = in.F64();
  defs[PARAM_DIRECTION].u.ad.value = in.I32();
  defs[PARAM_TILING].u.pd.value = in.I32();

  PF_InData in_data{};
  in_data.current_time = in.I32();
  in_data.time_scale = in.U32();
  in_data.downsample_x.num = in.I32();
  in_data.downsample_x.den = in.U32();
  in_data.downsample_y.num = in.I32();
  in_data.downsample_y.den = in.U32();
  const int32_t layer_width = in.I32();
  const int32_t layer_height = in.I32();
  PF_LRect rect;
  rect.left = in.I32();
  rect.top = in.I32();
  rect.right = in.I32();
  rect.bottom = in.I32();
  const int32_t out_left = in.I32();
  const int32_t out_top = in.I32();
  const int depth = in.U8() % 3;
  const int32_t src_width = in.U8() % 65;
  const int32_t src_height = in.U8() % 65;
  const int32_t out_width = in.U8() % 33;
  const int32_t out_height = in.U8() % 33;
  const int32_t padding = in.U8() % 4;
  const uint8_t flags = in.U8();

  const int32_t pixel_size = depth == 0 ? 4 : depth == 1 ? 8 : 16;
  // The window the engine may read, worked out here on its own.
  const int64_t window_width = std::min<int64_t>(src_width, int64_t{rect.right} - rect.left);
  const int64_t window_height = std::min<int64_t>(src_height, int64_t{rect.bottom} - rect.top);
  Source source(src_width, src_height, pixel_size, padding, flags & 1, window_width, window_height,
                in.rest(), in.rest_size());
  if (flags & 4) source.DropData();
  const PF_LayerDef* src = (flags & 2) ? nullptr : source.world();

  OffsetInfo info;
  std::memset(&info, 0xA5, sizeof(info));
  BuildOffsetInfo(&in_data, params, src, rect, layer_width, layer_height, info);
  info.out_left = out_left;
  info.out_top = out_top;

  // What the sampler relies on from the record.
  Check(info.tiling == defs[PARAM_TILING].u.pd.value, "tiling not copied");
  Check(ValidFraction(info.frac_x) && ValidFraction(info.frac_y), "a fraction out of range");
  Check(info.whole_shift == (info.frac_x == 0.0 && info.frac_y == 0.0), "whole_shift wrong");
  Check(info.src == src && info.src_left == rect.left && info.src_top == rect.top,
        "source position not copied");
  Check(info.layer_width == layer_width && info.layer_height == layer_height,
        "layer size not copied");
  if (src == nullptr) {
    Check(info.src_width == 0 && info.src_height == 0, "a window without a source");
  } else {
    // An empty window may come out as any count below 1.
    auto same = [](int32_t got, int64_t want) { return want <= 0 ? got <= 0 : got == want; };
    Check(same(info.src_width, window_width) && same(info.src_height, window_height),
          "window wrong");
  }
  // After wrapping, each shift stays within the period or the bound of its mode.
  auto bound = [&](int32_t n) -> int64_t {
    if (info.tiling == Repeat && n > 0) return n;
    if (info.tiling == Mirror && n > 0) return 2 * int64_t{n};
    return int64_t{n} + 2;
  };
  if (layer_width >= 0 && layer_width < (1 << 30)) {
    Check(std::llabs(info.shift_x) <= bound(layer_width), "shift_x beyond its bound");
  }
  if (layer_height >= 0 && layer_height < (1 << 30)) {
    Check(std::llabs(info.shift_y) <= bound(layer_height), "shift_y beyond its bound");
  }

  switch (depth) {
    case 0:
      Fill<PF_Pixel>(info, out_width, out_height);
      break;
    case 1:
      Fill<PF_Pixel16>(info, out_width, out_height);
      break;
    default:
      Fill<PF_PixelFloat>(info, out_width, out_height);
      break;
  }
  return 0;
}
