// The machine's time base, which the sound chain samples: the interval timer's input
// clock, the fine units that virtual time is counted in, the 96 kHz grid of the
// speaker's positions, and how often the machine hands its speaker edges over.
#pragma once

#include <cstdint>

namespace platform::timing {

// The PIT input clock: counts per second of virtual time.
inline constexpr uint32_t kPitHz = 1'193'180;

// Fine units of virtual time in one timer count: 4800, so that the sound's 96 kHz
// sample grid, 59659/4800 counts apart, falls on whole units.
inline constexpr uint64_t kFine = 4800;

// The rate of the speaker positions: twice the sink's, so that the resampler halves it.
inline constexpr uint32_t kRenderHz = 96'000;
// A position is taken every kStepNum fine units: 1,193,180 / 96,000 counts.
inline constexpr uint64_t kStepNum = 59'659;
static_assert(kStepNum * kRenderHz == uint64_t{kPitHz} * kFine);

// The machine hands the speaker's edges to the sound chain every kFlushCounts counts
// (3.4 ms of virtual time), and services the pending signals then.
inline constexpr uint32_t kFlushCounts = 4096;

}  // namespace platform::timing
