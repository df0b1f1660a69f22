// The machines the virtual PC can be: what each thing the program does to the
// hardware costs, in time, on a given processor and bus.
//
// Virtual time is counted in fine units of 1/kFine of a timer count (time_base.h).
// A model's costs are derived from its processor's published instruction timings
// (clocks) and its bus (wait states), then turned into fine units (known_models.h).
//
//   fast  a processor so fast that only the ISA bus access counts: one count per
//         access, nothing between accesses (the machine the project started with)
//   xt    the IBM PC/XT: 8088 at 4.77 MHz on the 8-bit bus, 4 clocks a count
//   at    the IBM PC/AT: 80286 at 8 MHz on the 16-bit AT bus with its I/O wait states
//
// Chosen by the environment variable TAPESCAN_PC (model_named below).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/pc/time_base.h"

namespace platform {

struct PcModel {
  const char* name;         // as TAPESCAN_PC names it
  const char* description;  // e.g. "8088, 4.77 MHz"
  // Costs in fine units (1/kFine count).
  uint32_t string_byte;     // one byte of a string output, with the fetch of the next byte
  uint32_t port_write;      // a single port write (with the load of its value)
  uint32_t port_read;       // a single port read (with the store of its value)
  uint32_t io_delay;        // the short delay between accesses to one device
  uint32_t hold;            // interrupt hold-off: PUSHF; CLI
  uint32_t restore;         // restore: POPF
  uint32_t cycle_close;     // the rewind, compare and branch that close a pattern cycle
  uint32_t bios_word;       // a word of the BIOS data area
  uint32_t tick_interrupt;  // the timer interrupt, hardware and BIOS handler
  uint32_t dos_call;        // a DOS request: dispatch and return
  uint32_t dos_byte;        // ... and each byte it moves
  // How the sound chain takes the speaker: the window of its integration, in fine
  // units. One pattern cycle takes the carrier out where it lies above the audio
  // band; a shorter window keeps a carrier that lies in the band.
  uint32_t render_window;

  // One cycle of PC_SOUND.HOLD_LEVEL: 15 string bytes, hold-off, two single writes
  // (the latch command and byte 15), two reads, the restore and the close.
  constexpr uint64_t pattern_cycle() const {
    return uint64_t{15} * string_byte + hold + 2ull * port_write + 2ull * port_read + restore + cycle_close;
  }
};

// The known models, the default first.
const PcModel& fast_pc();
const PcModel& xt_pc();
const PcModel& at_pc();
// The model of that name, in any letter case, or nullptr.
const PcModel* model_named(std::string_view name);
// The known models' names: "fast, xt, at".
const char* known_models();

}  // namespace platform
