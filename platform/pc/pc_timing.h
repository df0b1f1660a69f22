// What things cost on the virtual PC, in PIT input clocks (1,193,180 Hz, 0.838 us).
//
// The virtual PC has no processor clock of its own: its time moves only by what the
// program does to the machine. Every bus access (a port byte in or out, a word of the
// BIOS data area) costs one count, about the microsecond an ISA-bus access takes on an
// XT or AT; instructions between accesses cost nothing. With these costs one cycle of
// PC_SOUND.HOLD_LEVEL (16 speaker writes, the latch command and two count reads: 19
// accesses) takes 19 counts, shorter than the shortest slot (36 counts at rate 32258),
// so every rate keeps its schedule, and the pulse carrier lies at 1,193,180 / 19 =
// 62.8 kHz, far above the audio band.
//
// All costs live here; nothing else in the virtual PC charges time.
#pragma once

#include <cstdint>

namespace platform::timing {

// The PIT input clock: counts per second of virtual time.
inline constexpr uint32_t kPitHz = 1'193'180;

// One byte in or out on an I/O port.
inline constexpr uint32_t kPortAccess = 1;
// One word read from the BIOS data area (0040:xxxx).
inline constexpr uint32_t kBiosWord = 1;
// The short bus-settling delay between timer accesses (a near jump on the PC).
inline constexpr uint32_t kIoDelay = 1;
// One DOS request through INT 21h, dispatch and return included (about 50 us).
inline constexpr uint32_t kDosCall = 60;
// The BIOS timer interrupt (INT 08h) on each wrap of channel 0 (about 20 us). It
// lengthens the cycle it hits; the driver's absolute schedule absorbs it.
inline constexpr uint32_t kTickInterrupt = 24;

// BIOS ticks: channel 0 counts 65536 input clocks per tick, and the BIOS rolls its
// tick count over to 0 when it reaches 0x1800B0 (1,573,040 ticks), advancing the date.
inline constexpr uint32_t kCountsPerTick = 65536;
inline constexpr uint32_t kTicksPerDay = 0x1800B0;

// Sound rendering: the speaker's position is sampled kRenderHz times a second (twice
// the sink's rate, so that the resampler halves it) as the exact share of "on" time in
// a window of kRenderWindow counts centred on each sample. The window is one cycle of
// PC_SOUND.HOLD_LEVEL (19 accesses): a steady pulse carrier integrates to its duty
// exactly, whatever its phase, so neither it nor its harmonics reach the resampler,
// and what is left near them is weak by the window's zeros. The sound is handed on
// every kFlushCounts counts (3.4 ms of virtual time).
inline constexpr uint32_t kRenderHz = 96'000;
inline constexpr uint32_t kRenderWindow = 19;
inline constexpr uint32_t kFlushCounts = 4096;
// A sample is taken every kStepNum / kStepDen counts (1,193,180 / 96,000 in lowest terms).
inline constexpr uint64_t kStepNum = 59'659;
inline constexpr uint64_t kStepDen = 4'800;
static_assert(kStepNum * kRenderHz == uint64_t{kPitHz} * kStepDen);
static_assert(kRenderWindow * kStepDen % 2 == 0);  // the window starts on a whole 1/kStepDen
// The most samples one chunk gives.
inline constexpr uint32_t kChunkSamples = kFlushCounts * kStepDen / kStepNum + 2;

}  // namespace platform::timing
