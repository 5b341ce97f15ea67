// Writing a rendered frame as output_plan plans it: encoded by OpenImageIO's writer of its
// format or, for PNG, by the tool's own encoder (png_writer), into a temporary beside the
// output, read back by its format's reader (read_back) and put in place (output_file).
#pragma once

#include <OpenImageIO/imagebuf.h>

#include <string>
#include <vector>

#include "output_file.h"
#include "output_plan.h"
#include "read_frame.h"

namespace tidewarp {

// Writes the rendered parts of `input` to `path` in the format of its extension, and
// reads the file back with its format's reader before it is put in place.
// Throws FileError; leaves no file behind when it does, and a replaced file keeps its
// permissions.
void WriteFrame(const InputFrame& input, const std::vector<RenderedPart>& rendered,
                const OutputSettings& settings, const std::string& path);

// WriteFrame but for putting the file in place, which StagedFile::Commit does: for frames
// written side by side and put in place in frame order.
StagedFile StageFrame(const InputFrame& input, const std::vector<RenderedPart>& rendered,
                      const OutputSettings& settings, const std::string& path);

// Writes `buffer` to `path` in the format of its extension, atomically. Throws FileError.
void WriteFileAtomically(const OIIO::ImageBuf& buffer, const std::string& path);

}  // namespace tidewarp
