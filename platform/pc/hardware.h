// The hardware that the speaker driver and the clock drive, as a C++ concept.
//
// PC_SOUND and CLOCK are templates over this interface so that the per-access work is
// inlined: the program instantiates them for the final VirtualPc, the tests for a
// recording fake. Nothing else of the system touches hardware.
#pragma once

#include <concepts>
#include <cstdint>

#include "platform/pc/bios_data_area.h"

namespace platform {

template <class H>
concept Hardware = requires(H& hw, uint16_t port, uint8_t value, bool flag, uint16_t offset, const uint8_t* bytes, int count) {
  // A byte in from / out to an I/O port.
  { hw.in(port) } -> std::same_as<uint8_t>;
  { hw.out(port, value) } -> std::same_as<void>;
  // `count` single writes of successive bytes to one port, with nothing between them
  // but the fetch of the next byte (a string output, as OUTSB repeated).
  { hw.out_string(port, bytes, count) } -> std::same_as<void>;
  // The short delay between two accesses to the same device.
  { hw.io_delay() } -> std::same_as<void>;
  // Interrupt hold-off: saves the interrupt flag and clears it (PUSHF; CLI), and puts
  // the saved state back (POPF); restoring never forces interrupts on.
  { hw.hold_interrupts() } -> std::same_as<bool>;
  { hw.restore_interrupts(flag) } -> std::same_as<void>;
  // A word of the BIOS data area, segment 0040h (the tick count: 006Ch low, 006Eh high).
  { hw.bios_word(offset) } -> std::same_as<uint16_t>;
};

// Ports of the PC used by the system (the BIOS data offsets: bios_data_area.h).
namespace port {
inline constexpr uint16_t kTimer0 = 0x40;
inline constexpr uint16_t kTimerControl = 0x43;
inline constexpr uint16_t kSpeaker = 0x61;
}  // namespace port

}  // namespace platform
