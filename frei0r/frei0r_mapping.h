// Where frei0r's values become the engine's, in one place. The entry to the mapping: this
// header gathers its parts and turns an instance's values and a frame into the records the
// engine reads.
//
//   frei0r_mapping_values.h  the parameters: frei0r's doubles from 0 to 1 against the
//                            controls' pixels, degrees, pixels per second, Tiling mode and
//                            the module's own Milliseconds and Threads (frei0r_params)
//   host_time.h              (engine/) the host's time in seconds or milliseconds as an
//                            exact fraction of a second, as every binding whose host counts
//                            time in a double finds it
//   frei0r_mapping_pixels.h  frei0r's R, G, B, A bytes against the engine's A, R, G, B
//                            (pixel_order)
//   here                     the engine's records for one frame: the time, the full-size
//                            layer (a frei0r host renders at full resolution), the controls in
//                            the host plug-in's units, and the frame's rows as the engine's
//                            source image (top row first, width x 4 bytes a row)
#pragma once

#include <cstdint>

#include "ae_effect.h"
#include "frei0r_mapping_pixels.h"
#include "frei0r_mapping_values.h"
#include "host_time.h"
#include "host_values.h"
#include "param_index.h"

namespace frei0r_mapping {

// The records the engine's BuildOffsetInfo reads, filled as the host plug-in's host fills
// them: the time as a fraction of seconds, no downsample, Direction in 16.16 fixed point
// (rounded as the host's angle control stores what is typed), Tiling as a 1-based mode, and
// `src` the frame in the engine's pixel order. `params` points into `defs`, so the record is
// used where it was filled.
using EngineRecords = host_values::EngineRecords;

// Fills `records` for a frame of width x height at the host's `time`, with `pixels` (the
// scratch frame in the engine's order) as the source.
void MakeEngineRecords(const frei0r_params::Values& values, double time, int32_t width,
                       int32_t height, uint32_t* pixels, EngineRecords& records);

}  // namespace frei0r_mapping
