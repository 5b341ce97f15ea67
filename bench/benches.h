// The groups of measurements, registered by bench_main in this order.
#pragma once

#include <cstdint>
#include <string>

#include "cases.h"
#include "summary.h"

namespace bench {

// Minimum measuring time of a repetition of a fast case, in seconds; slow cases run a
// fixed count.
constexpr double kShortRun = 0.05;

void RegisterLimitBenchmarks();  // memcpy and the trivial callback
void RegisterFillBenchmarks();   // FillFunc in a plain loop
void RegisterFrameBenchmarks();  // whole frames through the headless host
void RegisterPeerBenchmarks();   // OpenImageIO

// The summary name of a frame through the headless host with this shift.
std::string FrameCase(Shift shift);
// The peer a frame is set against, by its benchmark name and its label in the table;
// empty when OpenImageIO has no counterpart for the shift.
std::string PeerName(Shift shift, int32_t tiling, headless::Depth depth, int threads);
std::string PeerLabel(Shift shift);

}  // namespace bench
