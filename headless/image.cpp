// Images owned by the host, and the registry through which the World Suite recognises
// them by host_ref.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bulk_memory.h"
#include "headless_host.h"
#include "host_state.h"

namespace headless {

PF_PixelFormat FormatOf(Depth depth) {
  switch (depth) {
    case Depth::k8:
      return PF_PixelFormat_ARGB32;
    case Depth::k16:
      return PF_PixelFormat_ARGB64;
    case Depth::kFloat:
      return PF_PixelFormat_ARGB128;
  }
  return PF_PixelFormat_INVALID;
}

int BytesPerPixel(Depth depth) {
  switch (depth) {
    case Depth::k8:
      return sizeof(PF_Pixel);
    case Depth::k16:
      return sizeof(PF_Pixel16);
    case Depth::kFloat:
      return sizeof(PF_PixelFloat);
  }
  return 0;
}

struct Image::Impl {
  Depth depth;
  int32_t width, height;
  std::vector<std::byte> storage;  // rows in memory order, top row first unless bottom-up
  PF_LayerDef world{};

  unsigned char* Row(int32_t y) const {
    return static_cast<unsigned char*>(world.data) +
           static_cast<std::ptrdiff_t>(y) * world.rowbytes;
  }
};

namespace {

// The depths of the images alive, by host_ref. Images are not tied to one host, so the
// registry is shared by all.
struct Registry {
  std::mutex mutex;
  std::unordered_map<const void*, Depth> images;
};

Registry& Images() {
  static Registry registry;
  return registry;
}

void CheckSize(Depth depth, int32_t width, int32_t height, int32_t padding) {
  const int channel = BytesPerPixel(depth) / 4;
  if (width < 0 || height < 0 || padding < 0 || padding % channel != 0) {
    throw std::invalid_argument("Image: bad size " + std::to_string(width) + "x" +
                                std::to_string(height) + " with row padding " +
                                std::to_string(padding) + " (padding must be a multiple of " +
                                std::to_string(channel) + ")");
  }
}

}  // namespace

bool DepthOfWorld(const PF_LayerDef* world, Depth* depth) {
  if (world == nullptr || world->host_ref == nullptr) return false;
  Registry& registry = Images();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto image = registry.images.find(world->host_ref);
  if (image == registry.images.end()) return false;
  *depth = image->second;
  return true;
}

Image::Image(Depth depth, int32_t width, int32_t height, int32_t row_padding_bytes,
             bool bottom_up) {
  CheckSize(depth, width, height, row_padding_bytes);
  impl_ = std::make_unique<Impl>();
  impl_->depth = depth;
  impl_->width = width;
  impl_->height = height;
  const int64_t stride = int64_t{width} * BytesPerPixel(depth) + row_padding_bytes;
  if (stride > INT32_MAX) throw std::invalid_argument("Image: rows too long");
  ResizeBulk(impl_->storage, static_cast<size_t>(stride * height));
  PF_LayerDef& world = impl_->world;
  std::byte* top = impl_->storage.data();
  if (bottom_up && height > 0) top += stride * (height - 1);
  world.data = top;
  world.rowbytes = static_cast<int32_t>(bottom_up ? -stride : stride);
  world.width = width;
  world.height = height;
  world.extent_hint = PF_LRect{0, 0, width, height};
  world.host_ref = impl_.get();
  Registry& registry = Images();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.images.emplace(impl_.get(), depth);
}

Image::Image(Image&&) noexcept = default;
Image& Image::operator=(Image&& other) noexcept {
  if (this != &other) {
    Image released(std::move(*this));  // unregisters this image's pixels on the way out
    impl_ = std::move(other.impl_);
  }
  return *this;
}

Image::~Image() {
  if (!impl_) return;
  Registry& registry = Images();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.images.erase(impl_.get());
}

Depth Image::depth() const {
  return impl_->depth;
}
int32_t Image::width() const {
  return impl_->width;
}
int32_t Image::height() const {
  return impl_->height;
}
PF_LayerDef* Image::world() {
  return &impl_->world;
}
const PF_LayerDef* Image::world() const {
  return &impl_->world;
}

void* Image::PixelAt(int32_t x, int32_t y) {
  return const_cast<void*>(static_cast<const Image*>(this)->PixelAt(x, y));
}

const void* Image::PixelAt(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= impl_->width || y >= impl_->height) {
    throw std::out_of_range("Image::PixelAt(" + std::to_string(x) + ", " + std::to_string(y) +
                            ") outside " + std::to_string(impl_->width) + "x" +
                            std::to_string(impl_->height));
  }
  return impl_->Row(y) + static_cast<std::ptrdiff_t>(x) * BytesPerPixel(impl_->depth);
}

void Image::Fill(uint8_t byte) {
  if (!impl_->storage.empty()) std::memset(impl_->storage.data(), byte, impl_->storage.size());
}

bool Image::SamePixels(const Image& other) const {
  if (depth() != other.depth() || width() != other.width() || height() != other.height())
    return false;
  const size_t row_bytes = static_cast<size_t>(width()) * BytesPerPixel(depth());
  if (row_bytes == 0) return true;
  for (int32_t y = 0; y < height(); ++y) {
    if (std::memcmp(impl_->Row(y), other.impl_->Row(y), row_bytes) != 0) return false;
  }
  return true;
}

}  // namespace headless
