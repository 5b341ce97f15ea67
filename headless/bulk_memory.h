// Buffers of whole frames. A frame's pixels are many megabytes written once, from the first
// byte to the last, soon after they are allocated; the kernel maps such memory a 4 KiB page
// at a time, and at a few microseconds a fault, mapping a 2K or 4K frame's buffers took more
// time than converting the pixels. Asked for huge pages, it maps 2 MiB at a fault where the
// system allows them (transparent huge pages set to "always" or "madvise"); elsewhere the
// request does nothing and the buffer is as before.
#pragma once

#include <cstddef>
#include <vector>

namespace headless {

// Asks the kernel to back the whole pages of [data, data + size) with huge pages. Call it
// before the memory is first written: pages already mapped stay as they are.
void AdviseHugePages(void* data, size_t size);

// Gives `buffer`, an empty vector of bytes, room for `size` bytes, advised as above.
template <typename Byte>
void ReserveBulk(std::vector<Byte>& buffer, size_t size) {
  static_assert(sizeof(Byte) == 1, "a buffer of bytes");
  if (!buffer.empty() || size <= buffer.capacity()) return;
  buffer.reserve(size);
  AdviseHugePages(buffer.data(), buffer.capacity());
}

// Resizes `buffer`, an empty vector of bytes, to `size` value-initialised bytes, its memory
// advised as above before they are written.
template <typename Byte>
void ResizeBulk(std::vector<Byte>& buffer, size_t size) {
  ReserveBulk(buffer, size);
  buffer.resize(size);
}

}  // namespace headless
