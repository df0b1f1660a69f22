// CLOCK: the current time as year, day of the year and time of day in 1/4096 s, the
// addition of a TIME_SPAN with day and year carry, and a strict earlier-than.
//
// A reading is built from the BIOS tick count and the count of timer channel 0
// (which the timer preparation of PC_SOUND has put into mode 2, reload 65536):
//
//   time of day = ticks * 353,894,400 div 1,573,040  +  (255 - h) * 225 div 256
//
// where h is the high byte of the latched count. The whole tick count is scaled
// exactly so that the BIOS day of 1,573,040 ticks is the clock's day of 353,894,400
// units (86400 s); at about 224.97 units a tick the step from one tick to the next is
// 224 or 225 units and the part of a tick is at most 224, so readings never go
// backwards within a day and the last tick before midnight ends below the day's end.
// The resolution is a 256th of a tick, about 0.2 ms.
//
// The year and day come from DOS (function 2Ah), read again whenever the high word
// of the tick count has changed since the last reading (the midnight roll-over
// changes it too). The low word is read again at the end, and the reading repeated
// if it changed, so that no reading mixes two ticks.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/runtime/errors.h"
#include "platform/pc/hardware.h"
#include "voc/voc_data.h"

namespace CLOCK {

inline constexpr int32_t UNITS_PER_DAY = 86400 * 4096;  // 353,894,400
inline constexpr uint32_t TICKS_PER_DAY = 0x1800B0;     // 1,573,040

struct TIME {
  uint16_t YEAR = 1980;
  uint16_t DAY = 1;          // 1 to 366
  int32_t TIME_OF_DAY = 0;   // 0 to UNITS_PER_DAY - 1

  friend bool operator==(const TIME&, const TIME&) = default;
};

// What the clock keeps between readings: the high tick word of the last reading and
// the year and day that DOS gave for it.
struct MODULE_STATE {
  bool DATE_KNOWN = false;
  uint16_t LAST_HIGH = 0;
  uint16_t YEAR = 1980;
  uint16_t DAY = 1;

  friend bool operator==(const MODULE_STATE&, const MODULE_STATE&) = default;
};
inline thread_local MODULE_STATE STATE;  // (a thread's own: speaker/segments.h)

// Module initialisation: no date known yet, so the first reading asks DOS.
void INITIALIZE();

// 366 in a year divisible by 4, else 365.
uint16_t DAYS_IN_YEAR(uint16_t YEAR);
// The day of the year (1 to 366) of a DOS date.
uint16_t DAY_OF_YEAR(const platform::DosDate& DATE);
// The time of day of a tick count and the high byte of the latched channel-0 count.
int32_t TIME_OF_DAY(uint32_t TICKS, uint8_t HIGH_COUNT);

// The current time.
template <platform::Hardware H>
TIME CURRENT_TIME(H& hw) {
  ROUTINE("CLOCK.CURRENT_TIME");
  for (;;) {
    const uint16_t low = hw.bios_word(platform::bios::kTickLow);
    const uint16_t high = hw.bios_word(platform::bios::kTickHigh);
    if (!STATE.DATE_KNOWN || high != STATE.LAST_HIGH) {
      AT const platform::DosDate date = platform::dos().get_date();
      STATE.YEAR = date.year;
      AT STATE.DAY = DAY_OF_YEAR(date);
      STATE.LAST_HIGH = high;
      STATE.DATE_KNOWN = true;
    }
    const bool saved = hw.hold_interrupts();
    hw.out(platform::port::kTimerControl, 0x00);
    hw.io_delay();
    (void)hw.in(platform::port::kTimer0);
    hw.io_delay();
    const uint8_t high_count = hw.in(platform::port::kTimer0);
    hw.restore_interrupts(saved);
    if (hw.bios_word(platform::bios::kTickLow) != low) continue;
    AT return TIME{STATE.YEAR, STATE.DAY, TIME_OF_DAY(uint32_t{high} << 16 | low, high_count)};
  }
}
// The same on the program's PC.
TIME CURRENT_TIME();

// TIME plus SPAN: UNITS_PER_DAY units or more carry into the next day, and past the
// last day of the year into day 1 of the next. A negative span borrows the same way.
TIME ADD(const TIME& T, VOC_DATA::TIME_SPAN SPAN);
// Year, then day, then time of day; false for equal times.
bool EARLIER(const TIME& LEFT, const TIME& RIGHT);

}  // namespace CLOCK
