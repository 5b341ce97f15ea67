#include "memory_estimate.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "errors.h"
#include "process_memory.h"
#include "saturating_arithmetic.h"

namespace tidewarp {

OIIO::TypeDesc ReadType(const OIIO::ImageSpec& spec) {
  const OIIO::TypeDesc type = spec.format;
  for (const OIIO::TypeDesc& channel : spec.channelformats) {
    if (channel != type) return OIIO::TypeDesc::FLOAT;
  }
  return type == OIIO::TypeDesc::UINT8 || type == OIIO::TypeDesc::UINT16 ? type
                                                                         : OIIO::TypeDesc::FLOAT;
}

uint64_t MemoryEstimate::Total() const {
  return SaturatingAdd(input, output);
}

MemoryEstimate RenderMemoryEstimate(const OIIO::ImageSpec& spec, const PartFootprint& footprint) {
  const uint64_t pixels =
      SaturatingMultiply(SaturatingMultiply(static_cast<uint64_t>(std::max(spec.width, 0)),
                                            static_cast<uint64_t>(std::max(spec.height, 0))),
                         static_cast<uint64_t>(std::max(spec.depth, 1)));
  const uint64_t channels = static_cast<uint64_t>(std::max(spec.nchannels, 0));
  const uint64_t host = SaturatingMultiply(static_cast<uint64_t>(std::max(footprint.groups, 1)),
                                           static_cast<uint64_t>(footprint.host_bytes));
  // A pixel while it is read: every channel of the file as read, a float copy of them when
  // the render is at a lower resolution, and the host's input images.
  const uint64_t read_bytes = ReadType(spec).size() + (footprint.scaled ? 4 : 0);
  const uint64_t in = SaturatingAdd(SaturatingMultiply(channels, read_bytes), host);
  // A pixel while it is written: the host's output images, the output file's buffer, its
  // conversion to the stored type when that differs, and the copies its writer holds.
  const uint64_t stored = static_cast<uint64_t>(footprint.stored_bytes);
  const uint64_t file_bytes = static_cast<uint64_t>(footprint.buffer_bytes) +
                              (footprint.buffer_bytes != footprint.stored_bytes ? stored : 0) +
                              static_cast<uint64_t>(std::max(footprint.writer_copies, 1)) * stored;
  const uint64_t out = SaturatingAdd(host, SaturatingMultiply(channels, file_bytes));
  return MemoryEstimate{SaturatingMultiply(pixels, in), SaturatingMultiply(pixels, out)};
}

MemoryEstimate CheckMemoryBudget(const std::vector<OIIO::ImageSpec>& subimages,
                                 const std::vector<PartFootprint>& footprints, uint64_t file_bytes,
                                 uint64_t limit_bytes, const std::string& path) {
  MemoryEstimate estimate{file_bytes, 0};
  for (size_t s = 0; s < subimages.size(); ++s) {
    const OIIO::ImageSpec& spec = subimages[s];
    if (spec.depth > 1) {
      throw FileError(InputFailure(path, "it is a volume image (" + std::to_string(spec.width) +
                                             " x " + std::to_string(spec.height) + " x " +
                                             std::to_string(spec.depth) +
                                             "); only flat images can be rendered"));
    }
    if (spec.deep)
      throw FileError(InputFailure(path, "it is a deep image; only flat images render"));
    if (spec.width <= 0 || spec.height <= 0 || spec.nchannels < 1) {
      throw FileError(InputFailure(path, "its header declares no pixels (" +
                                             std::to_string(spec.width) + " x " +
                                             std::to_string(spec.height) + ", " +
                                             std::to_string(spec.nchannels) + " channels)"));
    }
    if (static_cast<uint64_t>(spec.width) * static_cast<uint64_t>(spec.height) >
        static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      throw FileError(InputFailure(
          path, "its " + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
                    " pixels are more than 2^31 - 1, the most the tool renders"));
    }
    const MemoryEstimate part =
        RenderMemoryEstimate(spec, s < footprints.size() ? footprints[s] : PartFootprint{});
    estimate.input = SaturatingAdd(estimate.input, part.input);
    estimate.output = SaturatingAdd(estimate.output, part.output);
  }
  if (estimate.Total() > limit_bytes) {
    const OIIO::ImageSpec& first = subimages.front();
    throw FileError(InputFailure(path, "a render of its " + std::to_string(first.width) + " x " +
                                           std::to_string(first.height) + " pixels, " +
                                           std::to_string(first.nchannels) +
                                           " channels, needs about " + BytesText(estimate.Total()) +
                                           ", above the memory limit of " + BytesText(limit_bytes) +
                                           " (--max-memory raises it)"));
  }
  return estimate;
}

std::string MemoryFailure(const std::string& doing, uint64_t estimate, uint64_t limit) {
  const uint64_t space = AddressSpaceLimit();
  return "memory ran out while " + doing +
         (estimate != 0 ? ", estimated at " + BytesText(estimate) + "," : "") +
         " within the memory limit of " + BytesText(limit) + " (--max-memory)" +
         (space != 0 ? " under an address-space limit of " + BytesText(space) : "") +
         ": a lower --max-memory or --jobs leaves the process more room";
}

std::string BytesText(uint64_t bytes) {
  if (bytes == std::numeric_limits<uint64_t>::max()) return "more than 16 EiB";
  static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024.0 && unit < 6) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  }
  return text;
}

}  // namespace tidewarp
