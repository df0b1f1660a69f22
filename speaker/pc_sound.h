// PC_SOUND: the speaker pulse driver. Sampled sound on the PC's internal speaker by
// switching the speaker data bit (bit 1 of port 0x61) in patterns of 16 writes, one
// pattern per 4-bit level code, each code held for one slot of PERIOD counts of
// timer channel 0 on an absolute schedule.
//
// The operations are templates over the hardware (platform::Hardware) so that the
// inner loop is plain inline port accesses; the argument-less forms drive the
// program's PC (platform::pc()).
#pragma once

#include <cstdint>

#include "platform/pc/installed_pc.h"
#include "platform/runtime/errors.h"
#include "platform/pc/hardware.h"

namespace PC_SOUND {

// The pulse pattern of each level code: bit (j + 1) mod 16 of word n says whether
// write j of row n switches the speaker on.
inline constexpr uint16_t LEVEL_PATTERNS[16] = {
    0x00FF, 0x01FF, 0x03FF, 0x07FF, 0x0FFF, 0x1FFF, 0x3FFF, 0x7FFF,
    0x00FE, 0x007E, 0x003E, 0x001E, 0x000E, 0x0006, 0x0002, 0x0000,
};

// Channel-0 counts per second (0x1234DC).
inline constexpr uint32_t TIMER_HZ = 1'193'180;

// The module's state, created by INITIALIZE and living for the whole run.
struct MODULE_STATE {
  uint8_t SAVED_PORT = 0;             // port 0x61 as found at initialisation
  uint16_t PERIOD = 149;              // counts per level code
  uint8_t LEVEL_TABLE[16][16] = {};   // row n: the 16 port bytes of level code n

  friend bool operator==(const MODULE_STATE&, const MODULE_STATE&) = default;
};
inline thread_local MODULE_STATE STATE;  // (a thread's own: speaker/segments.h)

namespace detail {
inline constexpr uint16_t SPEAKER = platform::port::kSpeaker;
inline constexpr uint16_t TIMER_CONTROL = platform::port::kTimerControl;
inline constexpr uint16_t TIMER_0 = platform::port::kTimer0;
inline constexpr uint8_t LATCH_0 = 0x00;       // counter latch, channel 0
inline constexpr uint8_t RATE_GENERATOR = 0x34;  // channel 0, low then high byte, mode 2, binary
}  // namespace detail

// Module initialisation: PERIOD 149, SAVED_PORT from port 0x61, LEVEL_TABLE built
// row 0 first, byte 0 first.
template <platform::Hardware H>
void INITIALIZE(H& hw) {
  ROUTINE("PC_SOUND.INITIALIZE");
  STATE.PERIOD = 149;
  STATE.SAVED_PORT = hw.in(detail::SPEAKER);
  const uint8_t base = STATE.SAVED_PORT & ~uint8_t{2};
  for (int n = 0; n < 16; ++n) {
    for (int j = 0; j < 16; ++j) {
      const bool on = (LEVEL_PATTERNS[n] >> ((j + 1) % 16)) & 1;
      STATE.LEVEL_TABLE[n][j] = static_cast<uint8_t>(base | (on ? 2 : 0));
    }
  }
}

// The timer preparation: waits for the next BIOS tick, then puts channel 0 into
// mode 2 with reload 65536 (count 0x0000), so that it falls by one per input clock
// and wraps from 0 to 65535.
template <platform::Hardware H>
void PREPARE_TIMER(H& hw) {
  ROUTINE("PC_SOUND.PREPARE_TIMER");
  const uint16_t first = hw.bios_word(platform::bios::kTickLow);
  while (hw.bios_word(platform::bios::kTickLow) == first) {
  }
  hw.out(detail::TIMER_CONTROL, detail::RATE_GENERATOR);
  hw.out(detail::TIMER_0, 0x00);
  hw.out(detail::TIMER_0, 0x00);
}

// PERIOD := 1,193,180 div RATE. A RATE below 19 gives no 16-bit quotient: the
// division overflows, as the processor's DIV does, with NUMERIC_ERROR.
void SET_RATE(uint16_t RATE);

// The count of channel 0, latched with interrupts held off: low byte, then high.
template <platform::Hardware H>
uint16_t READ_TIMER(H& hw) {
  ROUTINE("PC_SOUND.READ_TIMER");
  const bool saved = hw.hold_interrupts();
  hw.out(detail::TIMER_CONTROL, detail::LATCH_0);
  hw.io_delay();
  const uint8_t low = hw.in(detail::TIMER_0);
  hw.io_delay();
  const uint8_t high = hw.in(detail::TIMER_0);
  hw.restore_interrupts(saved);
  return static_cast<uint16_t>(low | high << 8);
}

// Sounds level code CODE in whole cycles of 16 writes until channel 0 has fallen
// below TARGET (the difference count - TARGET, read as signed 16 bits, is negative).
// (Compiled into PLAY_BUFFER's loop: it runs for every slot, some 22,000 times a
// second at the highest rates, where a call of its own shows in the machine's time,
// Machine60s in bench/speaker_bench.cpp.)
template <platform::Hardware H>
[[gnu::always_inline]] inline void HOLD_LEVEL(H& hw, uint8_t CODE, uint16_t TARGET) {
  ROUTINE("PC_SOUND.HOLD_LEVEL");
  const uint8_t* const row = STATE.LEVEL_TABLE[CODE & 15];
  for (;;) {
    hw.out_string(detail::SPEAKER, row, 15);
    const bool saved = hw.hold_interrupts();
    hw.out(detail::TIMER_CONTROL, detail::LATCH_0);
    hw.out(detail::SPEAKER, row[15]);
    const uint8_t low = hw.in(detail::TIMER_0);
    // (the row rewinds to byte 0 here: no bus access)
    const uint8_t high = hw.in(detail::TIMER_0);
    hw.restore_interrupts(saved);
    const uint16_t count = static_cast<uint16_t>(low | high << 8);
    const int16_t diff = static_cast<int16_t>(static_cast<uint16_t>(count - TARGET));
    if (diff < 0) return;
  }
}

// Sounds 2 x COUNT level codes from BUFFER, high nibble first, one PERIOD each on
// an absolute schedule from the count at the start, then writes SAVED_PORT back.
template <platform::Hardware H>
void PLAY_BUFFER(H& hw, const uint8_t* BUFFER, uint16_t COUNT) {
  ROUTINE("PC_SOUND.PLAY_BUFFER");
  AT uint16_t target = READ_TIMER(hw);
  for (uint16_t k = 0; k < COUNT; ++k) {
    const uint8_t b = BUFFER[k];
    target = static_cast<uint16_t>(target - STATE.PERIOD);
    AT HOLD_LEVEL(hw, static_cast<uint8_t>(b >> 4), target);
    target = static_cast<uint16_t>(target - STATE.PERIOD);
    AT HOLD_LEVEL(hw, static_cast<uint8_t>(b & 15), target);
  }
  hw.out(detail::SPEAKER, STATE.SAVED_PORT);
}

// The same on the program's PC.
void INITIALIZE();
void PREPARE_TIMER();
void PLAY_BUFFER(const uint8_t* BUFFER, uint16_t COUNT);

}  // namespace PC_SOUND
