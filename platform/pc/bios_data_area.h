// The BIOS data area's time keeping: the tick count at 0040:006C (low word) and
// 0040:006E (high word), which the timer interrupt's handler counts up and rolls over
// to 0 at midnight (0x1800B0 ticks), advancing the date that DOS serves.
//
// Also the calendar it needs (the next day, Gregorian), and where the clock stands at
// power-on (StartTime).
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"
#include "platform/pc/costs.h"

namespace platform {

// BIOS data offsets in segment 0040h used by the system.
namespace bios {
inline constexpr uint16_t kTickLow = 0x006C;
inline constexpr uint16_t kTickHigh = 0x006E;
}  // namespace bios

// Where the machine's clock stands at power-on.
struct StartTime {
  DosDate date;
  uint32_t ticks = 0;       // BIOS tick count since midnight, below kTicksPerDay
  uint16_t tick_phase = 0;  // input clocks of the current tick already gone

  // The host's local date and time of day.
  static StartTime from_host_clock();
  // The same moment on every run, for a render that must not depend on when it is
  // made: Monday 1 January 1990 at midnight, 1193 input clocks (1 ms) before the
  // first timer tick of the day.
  static StartTime fixed();
  // `counts` input clocks after midnight of `date` (the part beyond the BIOS day is
  // cut off).
  static StartTime after_midnight(DosDate date, uint64_t counts);
  // `counts` input clocks before the BIOS midnight roll-over that ends `date`.
  static StartTime before_midnight(DosDate date, uint64_t counts);
};

// The date that follows `d` (Gregorian calendar), weekday included.
DosDate next_day(DosDate d);

class BiosDataArea {
 public:
  explicit BiosDataArea(const StartTime& start)
      : ticks_(start.ticks < timing::kTicksPerDay ? start.ticks : timing::kTicksPerDay - 1), date_(start.date) {}

  // A word of segment 0040h: the tick count's halves; every other word reads 0.
  uint16_t word(uint16_t offset) const {
    return offset == bios::kTickLow    ? static_cast<uint16_t>(ticks_)
           : offset == bios::kTickHigh ? static_cast<uint16_t>(ticks_ >> 16)
                                       : 0;
  }
  // What the timer interrupt's handler does: one tick more, and at midnight the
  // roll-over to 0 and the next day.
  void tick() {
    if (++ticks_ >= timing::kTicksPerDay) {
      ticks_ = 0;
      date_ = next_day(date_);
    }
  }
  uint32_t ticks() const { return ticks_; }
  DosDate date() const { return date_; }

  friend bool operator==(const BiosDataArea&, const BiosDataArea&) = default;

 private:
  uint32_t ticks_;
  DosDate date_;
};

}  // namespace platform
