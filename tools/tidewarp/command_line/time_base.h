// --fps as a host keeps time: a time scale and a time step per frame, exact for whole and
// NTSC rates.
#pragma once

#include <cstdint>
#include <string>

namespace tidewarp {

// Time as a host keeps it: frame N is at N * time_step in units of time_scale a second.
struct TimeBase {
  uint32_t time_scale = 24;
  int32_t time_step = 1;
};

// The highest frame rate --fps takes, and the lowest: at 0.001 the time base is 1/1000, so
// no rate in between makes a time scale or step of 0.
constexpr double kMaxFps = 1e6;
constexpr double kMinFps = 0.001;

// The time base a host uses for `fps` frames a second: whole rates count in frames
// (24 -> 24/1), the NTSC rates in thousandths of 1001 (29.97 -> 30000/1001,
// 23.976 -> 24000/1001), any other rate in thousandths, reduced.
TimeBase TimeBaseOf(double fps);

// --fps as typed: a decimal rate, as TimeBaseOf takes it, or a fraction N/D as ffmpeg and
// GStreamer write rates (30000/1001, 25/1), which is the time base itself, reduced:
// 30000/1001 is the time base of 29.97. Throws UsageError.
TimeBase TimeBaseOfText(const std::string& text);

}  // namespace tidewarp
