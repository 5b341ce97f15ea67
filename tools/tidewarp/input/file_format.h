// The image formats the tool knows, by name, extension and content signature: what it
// reads and writes, and how messages name them. Opening and checking a file is
// input_file's; what an output format holds is channel_choice's and output_plan's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tidewarp {

// The image formats the tool reads; it writes all but Cineon.
enum class FileFormat { kPng, kJpeg, kTiff, kOpenExr, kDpx, kCineon };

// "PNG", "JPEG", "TIFF", "OpenEXR", "DPX", "Cineon".
const char* FormatTitle(FileFormat format);
// OpenImageIO's name of the format: "png", "jpeg", "tiff", "openexr", "dpx", "cineon".
const char* FormatPluginName(FileFormat format);
// The format `path`'s extension names (any case: .png, .jpg, .jpeg, .tif, .tiff, .exr, .dpx,
// .cin).
std::optional<FileFormat> FormatOfExtension(const std::string& path);
// The format whose signature the first bytes of a file hold.
std::optional<FileFormat> FormatOfContent(const unsigned char* bytes, size_t size);
// "PNG (.png), JPEG (.jpg, .jpeg), ..., DPX (.dpx) or Cineon (.cin)": the formats read, or
// with `written` those written.
std::string SupportedFormatsText(bool written = false);

}  // namespace tidewarp
