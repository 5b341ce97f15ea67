#include "render.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fill.h"
#include "instance_reads.h"
#include "offset_info.h"
#include "ofx_mapping.h"

namespace ofx_plugin {
namespace {

using ofx_mapping::EnginePixel;

enum class Depth { Byte, Short, Float };

// An image the host handed out, as the render uses it; released by its owner.
struct Image {
  OfxPropertySetHandle handle = nullptr;
  char* data = nullptr;
  int row_bytes = 0;
  OfxRectI bounds{};
  Depth depth = Depth::Byte;
  bool premultiplied = false;
};

int64_t PixelBytes(Depth d) {
  return d == Depth::Byte ? 4 : d == Depth::Short ? 8 : 16;
}

// Reads and checks an image's properties. kOfxStatErrUnsupported for a depth or
// components the plug-in does not render, kOfxStatErrFormat for geometry that cannot be
// addressed.
OfxStatus ReadImage(const Suites& s, OfxPropertySetHandle handle, Image& image) {
  image.handle = handle;
  if (!StringIs(s, handle, kOfxImageEffectPropComponents, kOfxImageComponentRGBA)) {
    return kOfxStatErrUnsupported;
  }
  if (StringIs(s, handle, kOfxImageEffectPropPixelDepth, kOfxBitDepthByte)) {
    image.depth = Depth::Byte;
  } else if (StringIs(s, handle, kOfxImageEffectPropPixelDepth, kOfxBitDepthShort)) {
    image.depth = Depth::Short;
  } else if (StringIs(s, handle, kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat)) {
    image.depth = Depth::Float;
  } else {
    return kOfxStatErrUnsupported;
  }
  image.premultiplied =
      StringIs(s, handle, kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
  void* data = nullptr;
  if (s.property->propGetPointer(handle, kOfxImagePropData, 0, &data) != kOfxStatOK ||
      s.property->propGetIntN(handle, kOfxImagePropBounds, 4, &image.bounds.x1) != kOfxStatOK ||
      s.property->propGetInt(handle, kOfxImagePropRowBytes, 0, &image.row_bytes) != kOfxStatOK) {
    return kOfxStatErrFormat;
  }
  image.data = static_cast<char*>(data);
  const int64_t w = int64_t{image.bounds.x2} - image.bounds.x1;
  const int64_t h = int64_t{image.bounds.y2} - image.bounds.y1;
  if (w < 0 || h < 0) return kOfxStatErrFormat;
  if (w > 0 && h > 0) {
    // Rows may run either way, but each must hold its pixels.
    const int64_t row =
        int64_t{image.row_bytes} < 0 ? -int64_t{image.row_bytes} : int64_t{image.row_bytes};
    if (image.data == nullptr || row < w * PixelBytes(image.depth)) return kOfxStatErrFormat;
  }
  return kOfxStatOK;
}

char* RowOf(const Image& image, int y) {
  return image.data + (int64_t{y} - image.bounds.y1) * image.row_bytes;
}

// Hands out the row bands of a render to the host's threads, or runs them on the
// caller's when the host has no multi-thread suite, is already on one of its threads (the
// suite cannot nest), or cannot start them. Each band's work is whole in itself, so
// running it again after a failed start gives the same pixels.
struct Bands {
  const Suites& s;
  int64_t rows;
  int64_t row_pixels;

  template <typename Body>
  void Run(const Body& body) const {
    // Bands of at least this many pixels: smaller ones cost more to hand over than to do.
    constexpr int64_t kBandPixels = 16384;
    if (rows <= 0) return;
    unsigned int cpus = 1;
    const OfxMultiThreadSuiteV1* t = s.thread;
    if (t != nullptr && t->multiThread != nullptr && t->multiThreadNumCPUs != nullptr &&
        (t->multiThreadIsSpawnedThread == nullptr || t->multiThreadIsSpawnedThread() == 0) &&
        t->multiThreadNumCPUs(&cpus) == kOfxStatOK && cpus > 1) {
      const int64_t by_size = std::max<int64_t>(1, rows * row_pixels / kBandPixels);
      const unsigned int n =
          static_cast<unsigned int>(std::min<int64_t>({int64_t{cpus}, rows, by_size}));
      if (n > 1) {
        struct Job {
          const Body* body;
          int64_t rows;
        } job{&body, rows};
        const auto band = [](unsigned int i, unsigned int count, void* arg) {
          const Job& j = *static_cast<const Job*>(arg);
          if (count == 0 || i >= count) return;
          (*j.body)(j.rows * i / count, j.rows * (i + 1) / count);
        };
        if (t->multiThread(band, n, &job) == kOfxStatOK) return;
      }
    }
    body(0, rows);
  }
};

// Host image memory for the source in the engine's layout, freed when it goes.
struct Scratch {
  const Suites& s;
  OfxImageMemoryHandle memory = nullptr;
  void* data = nullptr;

  OfxStatus Allocate(OfxImageEffectHandle effect, int64_t bytes) {
    if (bytes <= 0) return kOfxStatOK;
    OfxStatus st = s.effect->imageMemoryAlloc(effect, static_cast<size_t>(bytes), &memory);
    if (st != kOfxStatOK || memory == nullptr) {
      memory = nullptr;
      return kOfxStatErrMemory;
    }
    st = s.effect->imageMemoryLock(memory, &data);
    if (st != kOfxStatOK || data == nullptr) {
      data = nullptr;
      return kOfxStatErrMemory;
    }
    return kOfxStatOK;
  }
  ~Scratch() {
    if (memory == nullptr) return;
    if (data != nullptr) s.effect->imageMemoryUnlock(memory);
    s.effect->imageMemoryFree(memory);
  }
};

// Releases the images fetched in a render, whichever way it ends.
struct Fetched {
  const Suites& s;
  OfxPropertySetHandle images[2] = {nullptr, nullptr};
  ~Fetched() {
    for (OfxPropertySetHandle h : images) {
      if (h != nullptr) s.effect->clipReleaseImage(h);
    }
  }
};

bool Empty(const OfxRectI& r) {
  return r.x2 <= r.x1 || r.y2 <= r.y1;
}

// The part of two rectangles they share; empty (all 0) when they do not meet.
OfxRectI Intersect(const OfxRectI& a, const OfxRectI& b) {
  OfxRectI r{std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2),
             std::min(a.y2, b.y2)};
  if (Empty(r)) r = OfxRectI{0, 0, 0, 0};
  return r;
}

void Clear(const Image& image, int y, int x1, int x2) {
  if (x2 <= x1) return;
  const int64_t px = PixelBytes(image.depth);
  std::memset(RowOf(image, y) + (int64_t{x1} - image.bounds.x1) * px, 0,
              static_cast<size_t>((int64_t{x2} - x1) * px));
}

// Renders `target` (within the output image's bounds) at one depth. Pixels of it outside
// the layer, the effect's region of definition, are transparent black; the engine renders
// the rest, reading the part of the source image that lies in the layer.
template <typename Channel>
OfxStatus RenderAtDepth(const Suites& s, OfxImageEffectHandle effect, const Image& out,
                        const Image* src, const OfxRectI& target, const OfxRectI& layer,
                        OffsetInfo& info) {
  using Pixel = typename EnginePixel<Channel>::Type;

  // The source within the layer, converted whole into the engine's layout (every output
  // pixel may read any of it), its rows top to bottom.
  Scratch scratch{s};
  PF_LayerDef source_layer;
  std::memset(&source_layer, 0, sizeof(source_layer));
  const OfxRectI part = src != nullptr ? Intersect(src->bounds, layer) : OfxRectI{0, 0, 0, 0};
  // A whole shift copies each pixel's channels as they are, whatever their order, so
  // straight pixels are read where they lie and written as OpenFX's: no conversion either
  // way. Premultiplied ones go through the conversions, so that the result is the same as
  // for their straight values.
  const bool as_they_are = info.whole_shift && !out.premultiplied && src != nullptr &&
                           !src->premultiplied && src->row_bytes != INT32_MIN;
  if (!Empty(part)) {
    if (as_they_are) {
      source_layer.data =
          RowOf(*src, part.y2 - 1) + (int64_t{part.x1} - src->bounds.x1) * int64_t{sizeof(Pixel)};
      source_layer.rowbytes = -src->row_bytes;  // top to bottom
    } else {
      const int64_t w = int64_t{part.x2} - part.x1;
      const int64_t h = int64_t{part.y2} - part.y1;
      const int64_t row_bytes = w * static_cast<int64_t>(sizeof(Pixel));
      if (row_bytes > INT32_MAX) return kOfxStatErrMemory;
      const OfxStatus st = scratch.Allocate(effect, row_bytes * h);
      if (st != kOfxStatOK) return st;
      char* base = static_cast<char*>(scratch.data);
      Bands{s, h, w}.Run([&](int64_t first, int64_t end) {
        for (int64_t j = first; j < end; ++j) {
          const char* in = RowOf(*src, static_cast<int>(part.y2 - 1 - j)) +
                           (int64_t{part.x1} - src->bounds.x1) * 4 * int64_t{sizeof(Channel)};
          ofx_mapping::RowToEngine(reinterpret_cast<const Channel*>(in),
                                   reinterpret_cast<Pixel*>(base + j * row_bytes), w,
                                   src->premultiplied);
        }
      });
      source_layer.data = base;
      source_layer.rowbytes = static_cast<int32_t>(row_bytes);
    }
    // Within the layer, whose sides are below 2^30.
    source_layer.width = part.x2 - part.x1;
    source_layer.height = part.y2 - part.y1;
    info.src = &source_layer;
    info.src_left = static_cast<int32_t>(ofx_mapping::EngineColumn(layer, part.x1));
    info.src_top = static_cast<int32_t>(ofx_mapping::EngineTopRow(layer, part));
    info.src_width = source_layer.width;
    info.src_height = source_layer.height;
  }
  // FillFunc is given engine layer coordinates directly.
  info.out_left = 0;
  info.out_top = 0;

  const OfxRectI inside = Intersect(target, layer);
  const int64_t rows = int64_t{target.y2} - target.y1;
  const int64_t columns = int64_t{target.x2} - target.x1;
  Bands{s, rows, columns}.Run([&](int64_t first, int64_t end) {
    for (int64_t r = first; r < end; ++r) {
      const int y = static_cast<int>(target.y2 - 1 - r);
      if (Empty(inside) || y < inside.y1 || y >= inside.y2) {
        Clear(out, y, target.x1, target.x2);
        continue;
      }
      Clear(out, y, target.x1, inside.x1);
      Clear(out, y, inside.x2, target.x2);
      // The engine's pixels written where they go, then turned into OpenFX's in place.
      auto* row = reinterpret_cast<Pixel*>(RowOf(out, y) + (int64_t{inside.x1} - out.bounds.x1) *
                                                               int64_t{sizeof(Pixel)});
      const int32_t j = static_cast<int32_t>(int64_t{layer.y2} - 1 - y);
      const int32_t i0 = static_cast<int32_t>(ofx_mapping::EngineColumn(layer, inside.x1));
      const int32_t n = inside.x2 - inside.x1;
      for (int32_t x = 0; x < n; ++x) FillFunc<Pixel>(&info, i0 + x, j, row + x, row + x);
      if (!as_they_are) ofx_mapping::RowFromEngineInPlace<Channel>(row, n, out.premultiplied);
    }
  });
  return kOfxStatOK;
}

}  // namespace

OfxStatus Render(const Suites& s, OfxImageEffectHandle effect, OfxPropertySetHandle in_args) {
  Clips clips;
  if (GetClips(s, effect, clips) != kOfxStatOK) return kOfxStatFailed;
  const OfxTime time = DoubleOr(s, in_args, kOfxPropTime, 0, 0.0);
  const OfxPointD scale = RenderScaleOf(s, in_args);
  OfxRectI window{};
  if (in_args == nullptr || s.property->propGetIntN(in_args, kOfxImageEffectPropRenderWindow, 4,
                                                    &window.x1) != kOfxStatOK) {
    return kOfxStatFailed;
  }

  Fetched fetched{s};
  OfxStatus st = s.effect->clipGetImage(clips.output, time, nullptr, &fetched.images[0]);
  if (st != kOfxStatOK || fetched.images[0] == nullptr) {
    fetched.images[0] = nullptr;
    PostError(s, effect, "QZ Tidewarp: the host gave no output image");
    return st == kOfxStatErrMemory ? kOfxStatErrMemory : kOfxStatFailed;
  }
  Image out;
  st = ReadImage(s, fetched.images[0], out);
  if (st != kOfxStatOK) {
    PostError(s, effect,
              st == kOfxStatErrUnsupported
                  ? "QZ Tidewarp: the output is not RGBA at 8 or 16 bits or in float"
                  : "QZ Tidewarp: the output image cannot be addressed");
    return kOfxStatFailed;
  }

  // A source the host cannot give is transparent black, as the API asks; one it has no
  // memory for ends the render.
  st = s.effect->clipGetImage(clips.source, time, nullptr, &fetched.images[1]);
  if (st == kOfxStatErrMemory) {
    fetched.images[1] = nullptr;
    return kOfxStatErrMemory;
  }
  if (st != kOfxStatOK) fetched.images[1] = nullptr;
  Image src;
  const Image* source = nullptr;
  if (fetched.images[1] != nullptr) {
    st = ReadImage(s, fetched.images[1], src);
    if (st != kOfxStatOK || src.depth != out.depth) {
      PostError(s, effect, "QZ Tidewarp: the source is not RGBA at the output's depth");
      return kOfxStatFailed;
    }
    if (!Empty(src.bounds)) source = &src;
  }

  const OfxRectI target = Intersect(window, out.bounds);
  if (Empty(target)) return kOfxStatOK;  // nothing of the window is in the image

  OfxRectD canonical{};
  OfxRectI layer{0, 0, 0, 0};
  if (SourceRegion(s, clips, time, scale, canonical, layer) != kOfxStatOK) {
    layer = OfxRectI{0, 0, 0, 0};
  }
  if (Empty(layer) || source == nullptr) {
    // Nothing to move: the window is cleared.
    for (int y = target.y1; y < target.y2; ++y) Clear(out, y, target.x1, target.x2);
    return kOfxStatOK;
  }
  if (!ofx_mapping::LayerFits(layer)) {
    PostError(s, effect, "QZ Tidewarp: the source is too large to render");
    return kOfxStatFailed;
  }

  OffsetInfo info;
  st = OffsetAt(s, effect, clips, time, scale, layer, info);
  if (st != kOfxStatOK) return ActionStatus(st);
  switch (out.depth) {
    case Depth::Byte:
      return RenderAtDepth<uint8_t>(s, effect, out, source, target, layer, info);
    case Depth::Short:
      return RenderAtDepth<uint16_t>(s, effect, out, source, target, layer, info);
    case Depth::Float:
      return RenderAtDepth<float>(s, effect, out, source, target, layer, info);
  }
  return kOfxStatFailed;
}

}  // namespace ofx_plugin
