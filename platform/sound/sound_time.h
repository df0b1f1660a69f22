// The sound chain's time: the unit the machine's times come in, the rate of the
// speaker's positions, and the longest stretch that the machine hands over at once.
// The machine counts its time so (platform/pc/time_base.h); the sound chain knows no
// more of it than these numbers.
#pragma once

#include <cstdint>

namespace platform::timing {

// Times are counted in units of 1/kUnitsPerSecond of a second.
inline constexpr uint64_t kUnitsPerSecond = 5'727'264'000;

// The rate of the speaker positions: twice the sink's, so that the resampler halves it.
inline constexpr uint32_t kRenderHz = 96'000;
// A position is taken every kStepNum units.
inline constexpr uint64_t kStepNum = 59'659;
static_assert(kStepNum * kRenderHz == kUnitsPerSecond);

// The machine hands the speaker's edges over at least every kFlushUnits units (3.4 ms).
inline constexpr uint64_t kFlushUnits = 19'660'800;

}  // namespace platform::timing
