// Writing a rendered frame as output_plan plans it: encoded by OpenImageIO's writer of its
// format or, for PNG and OpenEXR ZIP, by the tool's own encoders (png_writer, exr_writer),
// into a temporary beside the output, read back by its format's reader (read_back) and put
// in place (output_file).
#pragma once

#include <OpenImageIO/imagebuf.h>

#include <string>
#include <vector>

#include "output_file.h"
#include "output_plan.h"
#include "read_frame.h"

namespace tidewarp {

// Writes the rendered parts of `input` in the format of `path`'s extension to a temporary
// beside it, and reads the file back with its format's reader; StagedFile::Commit puts it
// in place, so that frames written side by side go in place in frame order.
// Throws FileError; leaves no file behind when it does, and a replaced file keeps its
// permissions.
StagedFile StageFrame(const InputFrame& input, const std::vector<RenderedPart>& rendered,
                      const OutputSettings& settings, const std::string& path);

// Writes `buffer` to `path` in the format of its extension, atomically. Throws FileError.
void WriteFileAtomically(const OIIO::ImageBuf& buffer, const std::string& path);

}  // namespace tidewarp
