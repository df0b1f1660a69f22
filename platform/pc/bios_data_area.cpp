/*
 * Builds the clock's starting point from a date and a count of input clocks since midnight, and
 * steps a date to its successor. Each StartTime made here but the fixed one goes through
 * after_midnight, which splits the count into whole ticks and a remainder.
 */
#include "platform/pc/bios_data_area.h"

#include <algorithm>
#include <ctime>

namespace platform {

namespace {
bool leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[(month - 1) % 12];
}
constexpr uint64_t kCountsPerDay = uint64_t{timing::kTicksPerDay} * timing::kCountsPerTick;
}  // namespace

DosDate next_day(DosDate d) {
  d.weekday = static_cast<uint8_t>((d.weekday + 1) % 7);
  if (d.day < days_in_month(d.year, d.month)) {
    ++d.day;
  } else if (d.month < 12) {
    d.day = 1;
    ++d.month;
  } else {
    d.day = 1;
    d.month = 1;
    ++d.year;
  }
  return d;
}

StartTime StartTime::after_midnight(DosDate date, uint64_t counts) {
  // The BIOS day is 2,560 counts shorter than 86,400 seconds at 1,193,180 Hz, so the last two
  // milliseconds or so of a host day land on the final count instead of reaching kTicksPerDay.
  counts = std::min(counts, kCountsPerDay - 1);
  StartTime t;
  t.date = date;
  t.ticks = static_cast<uint32_t>(counts / timing::kCountsPerTick);
  t.tick_phase = static_cast<uint16_t>(counts % timing::kCountsPerTick);
  return t;
}

StartTime StartTime::before_midnight(DosDate date, uint64_t counts) {
  // The inner min keeps the unsigned subtraction from wrapping. 1193 counts give tick 1,573,039
  // with phase 64,343; 0 gives the day's last count.
  return after_midnight(date, kCountsPerDay - std::min(counts, kCountsPerDay));
}

StartTime StartTime::fixed() {
  StartTime t;
  t.date = DosDate{1990, 1, 1, 1};
  t.ticks = 0;
  t.tick_phase = static_cast<uint16_t>(timing::kCountsPerTick - timing::kPitHz / 1000);
  return t;
}

StartTime StartTime::from_host_clock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  DosDate date;
  date.year = static_cast<uint16_t>(local.tm_year + 1900);
  date.month = static_cast<uint8_t>(local.tm_mon + 1);
  date.day = static_cast<uint8_t>(local.tm_mday);
  date.weekday = static_cast<uint8_t>(local.tm_wday);
  // A leap second, reported as 60, is counted as 59.
  const uint64_t seconds = static_cast<uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
  const uint64_t counts = seconds * timing::kPitHz + static_cast<uint64_t>(ts.tv_nsec) * timing::kPitHz / 1'000'000'000;
  return after_midnight(date, counts);
}

}  // namespace platform
