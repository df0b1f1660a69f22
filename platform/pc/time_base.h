// The machine's time base, which the sound chain samples: the interval timer's input
// clock, the fine units that virtual time is counted in (the sound chain's units,
// sound/sound_time.h), and how often the machine hands its speaker edges over.
#pragma once

#include <cstdint>

#include "platform/sound/sound_time.h"

namespace platform::timing {

// The PIT input clock: counts per second of virtual time.
inline constexpr uint32_t kPitHz = 1'193'180;

// Fine units of virtual time in one timer count: 4800, so that the sound's 96 kHz
// sample grid, 59659/4800 counts apart, falls on whole units.
inline constexpr uint64_t kFine = 4800;
static_assert(uint64_t{kPitHz} * kFine == kUnitsPerSecond);

// The machine hands the speaker's edges to the sound chain every kFlushCounts counts
// (3.4 ms of virtual time), and services the pending signals then.
inline constexpr uint32_t kFlushCounts = 4096;
static_assert(uint64_t{kFlushCounts} * kFine == kFlushUnits);

}  // namespace platform::timing
