// --background: the colour an output without alpha shows where the render is transparent.
#pragma once

#include <array>
#include <string>

namespace tidewarp {

// "black", "white", "grey" (0.5), "R,G,B" with values from 0 to 1, or "#rrggbb".
// Throws UsageError.
std::array<double, 3> ParseBackground(const std::string& text);

}  // namespace tidewarp
