// The virtual PC's BIOS ticks, and the costs of the "fast" machine, in PIT input
// clocks (1,193,180 Hz, 0.838 us: time_base.h). The other machines' costs are
// in known_models.h.
//
// The virtual PC has no processor clock of its own: its time moves only by what the
// program does to the machine. On the fast machine every bus access (a port byte in
// or out, a word of the BIOS data area) costs one count, about the microsecond an
// ISA-bus access takes; instructions between accesses cost nothing. With these costs
// one cycle of PC_SOUND.HOLD_LEVEL (16 speaker writes, the latch command and two count
// reads: 19 accesses) takes 19 counts, shorter than the shortest slot (36 counts at
// rate 32258), so every rate keeps its schedule, and the pulse carrier lies at
// 1,193,180 / 19 = 62.8 kHz, far above the audio band.
#pragma once

#include <cstdint>

#include "platform/pc/time_base.h"

namespace platform::timing {

// Fast machine: one byte in or out on an I/O port.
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

}  // namespace platform::timing
