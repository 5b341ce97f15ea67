/*
 * Turns a shift into effect parameters and an offset record, and supplies the frames, names and
 * thread count the benches run with. MotionOf gives a direction and distance, ParamsOf packs them
 * as parameter values, and OffsetOf feeds those same values to BuildOffsetInfo and checks which
 * branch results, so plain loops and whole frames share one definition. Pixels are hashed from
 * their coordinates and so repeat from run to run. Frames and the thread setting live in
 * function-local statics.
 */
#include "cases.h"

#include <cmath>
#include <stdexcept>
#include <thread>

#include "param_index.h"

namespace bench {
namespace {

// Direction in degrees (clockwise from the top) and distance in pixels of each shift. The
// diagonal ones move both axes by the same amount; a distance of k * sqrt(2) at 135
// degrees moves the image k pixels right and k pixels down.
struct Motion {
  double degrees;
  double distance;
};

// The part-pixel inside shifts point left or up-left, so they read at x + 0.25 and need a
// neighbour past the edge only in the last column or row.
Motion MotionOf(Shift shift) {
  const double root2 = std::sqrt(2.0);
  const bool inside = shift.placement == Placement::kInside;
  switch (shift.path) {
    case Path::kCopy:
      return inside ? Motion{90.0, 0.0} : Motion{135.0, 1000.0 * root2};
    case Path::kHorizontal:
      return inside ? Motion{270.0, 0.25} : Motion{90.0, 1000.25};
    case Path::kDiagonal:
    default:
      return inside ? Motion{315.0, 0.25 * root2} : Motion{135.0, 1000.25 * root2};
  }
}

// Every step can be undone in wrapping unsigned arithmetic, so different inputs give different
// results. 0 stays 0, which makes pixel (0, 0) opaque black.
uint32_t Hash(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7feb352dU;
  v ^= v >> 15;
  v *= 0x846ca68bU;
  v ^= v >> 16;
  return v;
}

template <typename Pixel, typename Channel>
void Paint(headless::Image& image, double max) {
  for (int32_t y = 0; y < image.height(); ++y) {
    for (int32_t x = 0; x < image.width(); ++x) {
      // 7919 exceeds the frame width of 3840, so no two pixels share a seed, and the largest, 2159
      // * 7919 + 3839 = 17100960, fits in 32 bits.
      const uint32_t h = Hash(static_cast<uint32_t>(y) * 7919U + static_cast<uint32_t>(x));
      // Seven in ten opaque, the rest split between transparent and partly transparent.
      const uint32_t kind = h % 10;
      // Kinds 8 and 9 take alpha from bits 4 to 11 of the hash. Colour is not multiplied by alpha,
      // so transparent pixels keep theirs.
      const double alpha = kind < 7 ? 1.0 : kind < 8 ? 0.0 : ((h >> 4) & 0xFF) / 255.0;
      auto channel = [&](int shift) {
        const double v = ((h >> shift) & 0xFF) / 255.0;
        if constexpr (std::is_floating_point_v<Channel>) {
          return static_cast<Channel>(v);
        } else {
          // Adding a half before floor rounds to nearest: byte 128 at 16 bits gives 16448.25,
          // stored as 16448.
          return static_cast<Channel>(std::floor(v * max + 0.5));
        }
      };
      Pixel& p = image.At<Pixel>(x, y);
      if constexpr (std::is_floating_point_v<Channel>) {
        p.alpha = static_cast<Channel>(alpha);
      } else {
        p.alpha = static_cast<Channel>(std::floor(alpha * max + 0.5));
      }
      p.red = channel(8);
      p.green = channel(16);
      p.blue = channel(24);
    }
  }
}

headless::Image MakeFrame(headless::Depth depth) {
  headless::Image image(depth, kWidth, kHeight);
  switch (depth) {
    case headless::Depth::k8:
      Paint<PF_Pixel, uint8_t>(image, 255.0);
      break;
    case headless::Depth::k16:
      Paint<PF_Pixel16, uint16_t>(image, 32768.0);
      break;
    case headless::Depth::kFloat:
      Paint<PF_PixelFloat, float>(image, 1.0);
      break;
  }
  return image;
}

}  // namespace

const char* DepthName(headless::Depth depth) {
  switch (depth) {
    case headless::Depth::k8:
      return "8";
    case headless::Depth::k16:
      return "16";
    case headless::Depth::kFloat:
    default:
      return "float";
  }
}

const char* ModeName(int32_t tiling) {
  switch (tiling) {
    case 1:
      return "Off";
    case 2:
      return "Repeat";
    case 3:
      return "Mirror";
    case 4:
      return "Slide";
    default:
      return "?";
  }
}

const char* PathName(Path path) {
  switch (path) {
    case Path::kCopy:
      return "copy";
    case Path::kHorizontal:
      return "horizontal";
    case Path::kDiagonal:
    default:
      return "diagonal";
  }
}

const char* PlacementName(Placement placement) {
  return placement == Placement::kInside ? "inside" : "wrapped";
}

headless::ParamValues ParamsOf(Shift shift, int32_t tiling) {
  const Motion motion = MotionOf(shift);
  headless::ParamValues values;
  values.distance = motion.distance;
  // Degrees in 16.16 fixed point: 135 becomes 8847360.
  values.direction = static_cast<PF_Fixed>(std::lround(motion.degrees * 65536.0));
  values.speed = 0.0;
  values.tiling = tiling;
  return values;
}

OffsetInfo OffsetOf(Shift shift, int32_t tiling, const PF_LayerDef* src) {
  const headless::ParamValues values = ParamsOf(shift, tiling);
  PF_ParamDef defs[PARAM_COUNT] = {};
  defs[PARAM_DISTANCE].u.fs_d.value = values.distance;
  defs[PARAM_DIRECTION].u.ad.value = values.direction;
  defs[PARAM_SPEED].u.fs_d.value = values.speed;
  defs[PARAM_TILING].u.pd.value = values.tiling;
  // Slot 0 stays null because the source layer goes to BuildOffsetInfo separately, as src.
  PF_ParamDef* params[PARAM_COUNT] = {nullptr, &defs[1], &defs[2], &defs[3], &defs[4]};
  PF_InData in_data{};
  in_data.current_time = 0;
  in_data.time_scale = 24;
  in_data.downsample_x = PF_RationalScale{1, 1};
  in_data.downsample_y = PF_RationalScale{1, 1};

  OffsetInfo info{};
  BuildOffsetInfo(&in_data, params, src, PF_LRect{0, 0, kWidth, kHeight}, kWidth, kHeight, info);
  info.out_left = 0;
  info.out_top = 0;

  // With sqrt(2) in the distance, the movement along each axis may miss a whole number by a
  // rounding error, so the branch is checked; a stray fraction would time another branch under
  // this name.
  const bool ok = shift.path == Path::kCopy         ? info.whole_shift
                  : shift.path == Path::kHorizontal ? info.frac_x > 0.0 && info.frac_y == 0.0
                                                    : info.frac_x > 0.0 && info.frac_y > 0.0;
  if (!ok)
    throw std::logic_error(std::string("bench: shift does not take the ") + PathName(shift.path) +
                           " path");
  return info;
}

const headless::Image& SourceFrame(headless::Depth depth) {
  // The first call builds all three frames, whatever depth it asks for. Their order must follow
  // the numeric values of Depth, which index the array.
  static const headless::Image frames[] = {MakeFrame(headless::Depth::k8),
                                           MakeFrame(headless::Depth::k16),
                                           MakeFrame(headless::Depth::kFloat)};
  return frames[static_cast<int>(depth)];
}

int64_t FrameBytes(headless::Depth depth) {
  return kPixels * headless::BytesPerPixel(depth);
}

namespace {
int& ThreadsSetting() {
  static int threads = 0;
  return threads;
}
}  // namespace

void SetAllThreads(int threads) {
  ThreadsSetting() = threads;
}

int AllThreads() {
  // A setting of 0 means unset. hardware_concurrency may itself return 0 when the count is
  // unknown, hence the fallback to 1.
  if (ThreadsSetting() > 0) return ThreadsSetting();
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

}  // namespace bench
