// Opening an input image safely: only regular files, only the formats the tool supports
// (chosen by the file's content and checked against its extension, never by trying every
// reader), a memory budget checked from the header before any pixel is allocated, and
// every read checked to the end.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Opens `path` for reading: a regular file whose content is one of the allowed formats and
// agrees with its extension. Throws FileError naming the file and the cause.
std::unique_ptr<OIIO::ImageInput> OpenInputFile(const std::string& path,
                                                const OIIO::ImageSpec* config);

// After read_image/read_scanlines: the reader's error state and any "incomplete data" warning
// become a FileError naming the file.
void CheckReadComplete(OIIO::ImageInput& in, const std::string& path);

// The memory a render of an image of this spec needs at most: the file's pixels as read,
// the host's input and output images, and the buffers between them. Saturates at
// UINT64_MAX; no header can overflow it.
uint64_t RenderMemoryEstimate(const OIIO::ImageSpec& spec);

// The memory a render of these input specs will need, against the limit (--max-memory).
// Throws FileError with the estimate and the limit. Also refuses what the tool cannot
// render at all: volume images (depth above 1), deep images, and empty or channel-less
// images.
void CheckMemoryBudget(const std::vector<OIIO::ImageSpec>& subimages, uint64_t limit_bytes,
                       const std::string& path);

// The default of --max-memory: half the machine's physical memory, or half the process's
// address-space limit where that is lower.
uint64_t DefaultMemoryLimit();

// "512 MiB", "1.5 GiB": a byte count as people read it.
std::string BytesText(uint64_t bytes);

}  // namespace tidewarp
