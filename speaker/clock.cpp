/*
 * Turns DOS dates and tick counts into year, day and units of the day, and shifts and compares
 * such times. INITIALIZE clears the date kept in STATE, so the next reading fetches it again; the
 * conversions feed CURRENT_TIME in the header.
 */
#include "speaker/clock.h"

#include "platform/pc/installed_pc.h"
#include "platform/pc/virtual_pc.h"

namespace CLOCK {

void INITIALIZE() {
  ROUTINE("CLOCK.INITIALIZE");
  STATE = MODULE_STATE{};
}

uint16_t DAYS_IN_YEAR(uint16_t YEAR) { return YEAR % 4 == 0 ? 366 : 365; }

uint16_t DAY_OF_YEAR(const platform::DosDate& DATE) {
  ROUTINE("CLOCK.DAY_OF_YEAR");
  static constexpr uint16_t kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  AT if (DATE.month < 1 || DATE.month > 12) RAISE(CONSTRAINT_ERROR, DATE.month);
  const uint16_t leap = DATE.month > 2 && DAYS_IN_YEAR(DATE.year) == 366 ? 1 : 0;
  return static_cast<uint16_t>(kBefore[DATE.month - 1] + leap + DATE.day);
}

int32_t TIME_OF_DAY(uint32_t TICKS, uint8_t HIGH_COUNT) {
  ROUTINE("CLOCK.TIME_OF_DAY");
  AT if (TICKS >= TICKS_PER_DAY) RAISE(CONSTRAINT_ERROR, TICKS);
  // The product needs 64 bits, and multiplying first keeps the fraction: tick 2 gives 449, not
  // twice 224.
  const uint64_t whole = uint64_t{TICKS} * UNITS_PER_DAY / TICKS_PER_DAY;
  const uint32_t part = (255u - HIGH_COUNT) * 225u / 256u;
  return static_cast<int32_t>(whole + part);
}

TIME CURRENT_TIME() { return CURRENT_TIME(platform::pc()); }

TIME ADD(const TIME& T, VOC_DATA::TIME_SPAN SPAN) {
  ROUTINE("CLOCK.ADD");
  TIME r = T;
  // Widened because a time plus a large span can exceed 32 bits.
  int64_t units = int64_t{T.TIME_OF_DAY} + SPAN.UNITS;
  while (units >= UNITS_PER_DAY) {
    units -= UNITS_PER_DAY;
    if (++r.DAY > DAYS_IN_YEAR(r.YEAR)) {
      r.DAY = 1;
      ++r.YEAR;
    }
  }
  while (units < 0) {
    units += UNITS_PER_DAY;
    if (--r.DAY == 0) {
      --r.YEAR;
      // The year steps back first, so its own length applies: 1995 day 1, unit 5, less 6 lands on
      // day 365 of 1994.
      r.DAY = DAYS_IN_YEAR(r.YEAR);
    }
  }
  r.TIME_OF_DAY = static_cast<int32_t>(units);
  return r;
}

bool EARLIER(const TIME& LEFT, const TIME& RIGHT) {
  ROUTINE("CLOCK.EARLIER");
  if (LEFT.YEAR != RIGHT.YEAR) return LEFT.YEAR < RIGHT.YEAR;
  if (LEFT.DAY != RIGHT.DAY) return LEFT.DAY < RIGHT.DAY;
  return LEFT.TIME_OF_DAY < RIGHT.TIME_OF_DAY;
}

}  // namespace CLOCK
