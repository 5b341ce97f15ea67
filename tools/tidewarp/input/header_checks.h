// The walks of an input's headers that run on its bytes before any reader sees them:
// several readers allocate or read what a header claims (an OpenEXR attribute's size, a
// PNG chunk's length, a DPX or Cineon image's size, elements and offsets) before they
// check it against the file, so a file of a few bytes could claim gigabytes. Reading the
// bytes and recognising the format is input_file's.
#pragma once

#include <string>
#include <vector>

#include "file_format.h"

namespace tidewarp {

// Throws FileError naming `path` when a header of `bytes`, a whole file of `format`, claims
// more than the file holds or what the reader cannot read. OpenEXR headers, PNG chunks up
// to IEND, and DPX and Cineon headers are walked; JPEG and TIFF files pass as they are.
void CheckHeaders(FileFormat format, const std::vector<unsigned char>& bytes,
                  const std::string& path);

}  // namespace tidewarp
