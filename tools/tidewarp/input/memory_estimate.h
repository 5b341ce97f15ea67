// The memory a read and render of one input will need, estimated from its headers before
// any pixel is allocated, and the limit it is checked against (--max-memory). Sharing the
// limit among the frames in flight is frame_budget's; what a render does with each part
// (its footprint) is decided by read_frame.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <string>
#include <vector>

#include "memory_limit.h"

namespace tidewarp {

// The channel type a part is read as: 8-bit and 16-bit files as they are, any other
// (half, float, other integers, mixed channels) as float.
OIIO::TypeDesc ReadType(const OIIO::ImageSpec& spec);

// What a render does with the pixels of one part, for its memory estimate.
struct PartFootprint {
  int groups = 1;         // host images per direction: the part's groups of three channels
  int host_bytes = 16;    // bytes of a host pixel: 4, 8 or 16
  int buffer_bytes = 4;   // bytes of a channel in the output file's buffer: 1, 2 or 4
  int stored_bytes = 4;   // bytes of a channel as the output file stores it
  int writer_copies = 1;  // copies of the stored image its writer holds, the encoded file's
                          // among them (OpenEXR's writer: 4)
  bool scaled = false;    // read at a lower resolution (through a float copy of the file)
};

// The memory a render of a part needs at most, from its header: while it is read, the
// file's channels as read, once (1, 2 or 4 bytes each), and the host's input images; while
// it is rendered and written, the host's output images, the output file's buffer and what
// the writer holds. Both halves are counted as held at once. Saturates at UINT64_MAX; no
// header can overflow it.
struct MemoryEstimate {
  uint64_t input = 0;   // the file's channels as read and the host's input images
  uint64_t output = 0;  // the host's output images and the output file's memory
  uint64_t Total() const;
};
MemoryEstimate RenderMemoryEstimate(const OIIO::ImageSpec& spec, const PartFootprint& footprint);

// The memory a render of these input parts will need, with the file's `file_bytes` held in
// memory, against the limit (--max-memory). `footprints` holds one a part, or none for the
// worst case of each (float host images and output). Throws FileError with the estimate and
// the limit. Also refuses what the tool cannot render at all: volume images (depth above 1),
// deep images, and empty or channel-less images.
MemoryEstimate CheckMemoryBudget(const std::vector<OIIO::ImageSpec>& subimages,
                                 const std::vector<PartFootprint>& footprints, uint64_t file_bytes,
                                 uint64_t limit_bytes, const std::string& path);

// The line that ends a run whose memory ran out (an allocation failed) while `doing`, such
// as "reading frame 5 (in.0005.png)": what was being done, its estimate (0: not known yet),
// the memory limit (--max-memory) and the address-space limit where there is one.
std::string MemoryFailure(const std::string& doing, uint64_t estimate, uint64_t limit);

// "512 MiB", "1.5 GiB": a byte count as people read it.
std::string BytesText(uint64_t bytes);

}  // namespace tidewarp
