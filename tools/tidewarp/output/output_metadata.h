// Metadata an output format refuses: dropped with a line that says so, rather than the
// whole file refused (libpng ends the write at an ICC profile it cannot accept, where JPEG
// and TIFF writers carry the same bytes without a look).
#pragma once

#include <OpenImageIO/imageio.h>

#include <optional>
#include <string>

namespace tidewarp {

// Why the writer of `format` (OpenImageIO's name) refuses the ICC profile of `spec`, an
// image of `channels` channels, or nothing when it takes it (or there is none).
std::optional<std::string> RefusedIccProfile(const OIIO::ImageSpec& spec, const std::string& format,
                                             int channels);

}  // namespace tidewarp
