// --offset X,Y: a shift in full-resolution pixels (X to the right, Y down) turned into the
// effect's Distance and Direction, the way the engine turns them back into a shift.
#pragma once

#include <string>

#include "ae_effect.h"

namespace tidewarp {

// The snap of the engine: a shift within 1/4096 of a whole pixel lands on that pixel.
constexpr double kWholePixelSnap = 1.0 / 4096.0;

struct OffsetParams {
  double distance = 0;     // pixels, as the Distance slider holds it
  PF_Fixed direction = 0;  // 16.16 degrees clockwise from the top
  // The shift these give, as the engine computes it at full resolution.
  double x = 0, y = 0;
};

// The Direction nearest the angle of (x, y) (or one of its neighbours, whichever lands
// closer), and the Distance that brings the shift closest to (x, y) along it.
OffsetParams ParamsForOffset(double x, double y);

// The shift the engine makes of `distance` along `direction` at full resolution: the
// same operations in the same order, so that a whole shift computed here is whole there.
void ShiftOf(double distance, PF_Fixed direction, double& x, double& y);

// "X,Y", two finite numbers, such as "21,37" or "-5.5,0". Throws UsageError.
void ParseOffset(const std::string& text, double& x, double& y);

}  // namespace tidewarp
