// An input's parts (subimages) as their headers give them, before any pixel is read: the
// file opened as the tool reads images (movies refused, channels read as stored), every
// part's spec, and the check that each is a flat image whose windows the host's pixel
// coordinates hold; and what `tidewarp info` tells of a file. Opening the bytes safely is
// input_file's; reading the parts' pixels into layers is read_frame's.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "input_file.h"

namespace tidewarp {

// The one place inputs are opened: a movie is refused by its name before anything reads
// it and by its reader's word after, and what is left must pass the checks of
// OpenInputFile. The reader gives the channels as stored, so that integer files that hold
// straight alpha stay exact. With `checked`, the input `path` was opened as before, the
// reader reads the bytes it holds and the file is not read again. Throws FileError.
std::unique_ptr<InputFile> OpenStillImage(const std::string& path, uint64_t memory_limit,
                                          const InputHooks& hooks = {},
                                          const InputFile* checked = nullptr);

// The specs of every subimage, as the headers give them. Throws FileError when there is
// none.
std::vector<OIIO::ImageSpec> SubimageSpecs(OIIO::ImageInput& in, const std::string& path);

// Throws FileError unless every subimage is a flat image with pixels in both windows, and
// its windows are within the range of int32 pixel coordinates.
void CheckFlat(const std::vector<OIIO::ImageSpec>& specs, const std::string& path);

// `path` opened as an input, for the reads that follow (OpenStillImage's `checked`).
// Throws FileError when it cannot be, with the reader's cause.
std::shared_ptr<const InputFile> CheckInput(const std::string& path, uint64_t memory_limit);

// What `tidewarp info FILE` tells about an image as the tool reads it.
struct FileDescription {
  std::string path, format;
  int frames = 1;  // the tool reads stills: one frame
  std::vector<OIIO::ImageSpec> parts;
};
// Throws FileError.
FileDescription DescribeFile(const std::string& path);

}  // namespace tidewarp
