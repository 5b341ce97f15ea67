// `tidewarp info`: the module as it registers and declares itself, and an image file as the
// tool reads it, as text or as JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

#include "image_io.h"

namespace tidewarp {

// Size, windows, channels, data formats, alpha kind and how the tool renders it, per part.
void PrintFileInfo(const FileDescription& file, std::ostream& out);
nlohmann::json FileJson(const FileDescription& file);

}  // namespace tidewarp
