// A 10-bit RGB DPX frame the tool packs itself (dpx_words.h): OpenImageIO's writer still
// makes the header, of the frame's spec at one line and at two (which costs it nothing),
// and the header of the whole frame is the one-line header with the fields that count its
// lines set to the frame's; the words are packed straight into the file's bytes after it.
// Any header in which more than those fields depends on the frame's height, and any layout
// but one element of RGB filled by method A or B, is left to OpenImageIO's writer.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "dpx_words.h"

namespace tidewarp {

struct OwnDpxFile {
  std::vector<unsigned char> bytes;  // the header, then room for every word
  DpxWords layout;
  OIIO::ImageSpec spec;  // as the writer took it once it was open
};

// The file for `spec` (three 16-bit channels stored in 10 bits), its header made and its
// words still to be packed; nothing when the writer would make any other layout. Throws
// FileError when the writer fails.
std::optional<OwnDpxFile> StartOwnDpx(const OIIO::ImageSpec& spec);

}  // namespace tidewarp
