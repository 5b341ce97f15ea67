#include "output_metadata.h"

#include <cstdint>
#include <cstring>

namespace tidewarp {
namespace {

uint32_t BigEndian(const unsigned char* at) {
  return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
}

}  // namespace

std::optional<std::string> RefusedIccProfile(const OIIO::ImageSpec& spec, const std::string& format,
                                             int channels) {
  if (format != "png") return std::nullopt;
  const OIIO::ParamValue* icc = spec.find_attribute("ICCProfile");
  if (icc == nullptr) return std::nullopt;
  const size_t size = icc->type().size();
  const auto* p = static_cast<const unsigned char*>(icc->data());
  // What libpng checks before it takes a profile: the header's length and signature, the
  // tag table within the profile, and a colour space that fits the image.
  if (p == nullptr || size < 132) return "it is shorter than an ICC profile's header";
  if (BigEndian(p) != size) {
    return "its header says " + std::to_string(BigEndian(p)) + " bytes, not its " +
           std::to_string(size);
  }
  if (std::memcmp(p + 36, "acsp", 4) != 0) return "it lacks the ICC profile signature";
  const uint32_t tags = BigEndian(p + 128);
  if (tags > (size - 132) / 12) return "its tag table runs past its end";
  for (uint32_t t = 0; t < tags; ++t) {
    const unsigned char* tag = p + 132 + 12 * t;
    const uint32_t offset = BigEndian(tag + 4), length = BigEndian(tag + 8);
    if (offset > size || length > size - offset || offset % 4 != 0) {
      return "its tag " + std::to_string(t) + " lies outside it";
    }
  }
  const bool grey = channels < 3;
  if (std::memcmp(p + 16, grey ? "GRAY" : "RGB ", 4) != 0) {
    return std::string("its colour space is not ") + (grey ? "grey" : "RGB") +
           ", as the image's is";
  }
  return std::nullopt;
}

}  // namespace tidewarp
