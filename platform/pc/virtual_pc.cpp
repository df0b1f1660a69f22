#include "platform/pc/virtual_pc.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <ctime>

#include "platform/runtime/errors.h"
#include "platform/dos/process.h"

namespace platform {

namespace {
bool leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[(month - 1) % 12];
}
constexpr uint64_t kCountsPerDay = uint64_t{timing::kTicksPerDay} * timing::kCountsPerTick;
// The window of sample 0, centred on count 0, starts kRenderWindow / 2 counts before it.
constexpr int64_t kFirstWindow = -static_cast<int64_t>(timing::kRenderWindow * timing::kStepDen / 2);
constexpr int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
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
  counts = std::min(counts, kCountsPerDay - 1);
  StartTime t;
  t.date = date;
  t.ticks = static_cast<uint32_t>(counts / timing::kCountsPerTick);
  t.tick_phase = static_cast<uint16_t>(counts % timing::kCountsPerTick);
  return t;
}

StartTime StartTime::before_midnight(DosDate date, uint64_t counts) {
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
  const uint64_t seconds = static_cast<uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
  const uint64_t counts = seconds * timing::kPitHz + static_cast<uint64_t>(ts.tv_nsec) * timing::kPitHz / 1'000'000'000;
  return after_midnight(date, counts);
}

VirtualPc::VirtualPc(std::unique_ptr<SoundSink> sink, StartTime start)
    : ticks_(std::min(start.ticks, timing::kTicksPerDay - 1)), date_(start.date), sound_(std::move(sink)) {
  origin_ = -static_cast<int64_t>(start.tick_phase);
  next_wrap_ = static_cast<uint64_t>(origin_ + reload_);
  next_event_ = std::min(next_flush_, next_wrap_);
  window_ = floor_div(kFirstWindow, timing::kStepDen);
  window_part_ = static_cast<uint64_t>(kFirstWindow - window_ * static_cast<int64_t>(timing::kStepDen));
  on_exit(&VirtualPc::finish_at_exit, this);
}

VirtualPc::~VirtualPc() {
  cancel_on_exit(&VirtualPc::finish_at_exit, this);
  finish();
  if (installed_pc == this) installed_pc = nullptr;
}

void VirtualPc::start_sound() {
  sound_started_ = true;
  sound_.start();
}

void VirtualPc::finish_at_exit(void* self) { static_cast<VirtualPc*>(self)->finish(); }

uint8_t VirtualPc::read_timer0() {
  const uint16_t value = latched_ ? latch_ : timer0_count();
  const uint8_t low = static_cast<uint8_t>(value);
  const uint8_t high = static_cast<uint8_t>(value >> 8);
  switch (access_) {
    case 1:
      latched_ = false;
      return low;
    case 2:
      latched_ = false;
      return high;
    default:
      if (!read_high_next_) {
        read_high_next_ = true;
        return low;
      }
      read_high_next_ = false;
      latched_ = false;
      return high;
  }
}

uint8_t VirtualPc::in_other(uint16_t) { return 0xFF; }

void VirtualPc::out_other(uint16_t p, uint8_t v) {
  if (p == port::kTimerControl) {
    if (v >> 6 != 0) return;  // channels 1 and 2, read-back: not modelled
    const uint8_t access = (v >> 4) & 3;
    if (access == 0) {  // counter latch
      if (!latched_) {
        latch_ = timer0_count();
        latched_ = true;
      }
      if (!sound_started_) start_sound();
      return;
    }
    access_ = access;  // the mode (bits 1-3) counts as mode 2; binary or BCD alike
    read_high_next_ = false;
    write_high_next_ = false;
    latched_ = false;
    return;
  }
  if (p != port::kTimer0) return;
  uint32_t count;
  if (access_ == 3 && !write_high_next_) {
    new_count_low_ = v;
    write_high_next_ = true;
    return;
  }
  if (access_ == 3) {
    count = new_count_low_ | uint32_t{v} << 8;
    write_high_next_ = false;
  } else if (access_ == 1) {
    count = v;
  } else {
    count = uint32_t{v} << 8;
  }
  reload_ = count == 0 ? 65536 : count;
  origin_ = static_cast<int64_t>(now_) + 1;
  next_wrap_ = static_cast<uint64_t>(origin_) + reload_;
  next_event_ = std::min(next_flush_, next_wrap_);
}

void VirtualPc::pass(uint64_t counts) {
  while (counts > 0) {
    const uint64_t step = std::min(counts, next_event_ - now_);
    std::memset(speaker_ + kHistory + (now_ - chunk_start_), speaker_on_, step);
    now_ += step;
    counts -= step;
    if (now_ >= next_event_) counts += events();
  }
}

uint64_t VirtualPc::events() {
  uint64_t owed = 0;
  for (;;) {
    if (next_wrap_ <= next_flush_) {
      if (now_ < next_wrap_) break;
      next_wrap_ += reload_;
      if (interrupts_on_) owed += deliver_tick();
      else tick_pending_ = true;
    } else {
      if (now_ < next_flush_) break;
      flush_chunk(true);
    }
  }
  next_event_ = std::min(next_flush_, next_wrap_);
  return owed;
}

uint32_t VirtualPc::deliver_tick() {
  tick_pending_ = false;
  if (++ticks_ >= timing::kTicksPerDay) {
    ticks_ = 0;
    date_ = next_day(date_);
  }
  return timing::kTickInterrupt;
}

namespace {
static_assert(timing::kRenderWindow == 19);
// The "on" counts among the 19 bits at `b` (each 0 or 1).
inline unsigned ones_in_window(const uint8_t* b) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t w0, w1;
    uint32_t w2;
    std::memcpy(&w0, b, 8);
    std::memcpy(&w1, b + 8, 8);
    std::memcpy(&w2, b + 16, 4);
    const uint64_t lanes = w0 + w1 + (w2 & 0xFFFFFF);  // each byte at most 3
    return static_cast<unsigned>((lanes * 0x0101010101010101u) >> 56);
  } else {
    unsigned on = 0;
    for (int k = 0; k < 19; ++k) on += b[k];
    return on;
  }
}
}  // namespace

size_t VirtualPc::render(uint64_t end, uint64_t centre_end) {
  constexpr int64_t kDen = timing::kStepDen;
  constexpr int64_t kWindow = timing::kRenderWindow;
  // One "on" count in the window, as a share of its 19 * kStepDen parts.
  constexpr float kShare = 1.0f / static_cast<float>(kWindow * kDen);
  const int64_t first = static_cast<int64_t>(chunk_start_) - kHistory;
  // The window [at + part / kDen, + 19) takes bits at .. at + 19, the first and the
  // last in part; its centre lies at start + 19 / 2.
  int64_t at = window_;
  int64_t part = static_cast<int64_t>(window_part_);
  int64_t start = at * kDen + part;  // in 1/kStepDen counts
  const int64_t last = static_cast<int64_t>(end) - kWindow - 1;
  const int64_t start_end = static_cast<int64_t>(centre_end) * kDen - kWindow * kDen / 2;
  size_t n = 0;
  while (at <= last && start < start_end) {
    const uint8_t* b = speaker_ + (at - first);
    const int64_t edge = static_cast<int64_t>(b[kWindow]) - static_cast<int64_t>(b[0]);
    chunk_[n++] = static_cast<float>(static_cast<int32_t>(ones_in_window(b) * kDen + part * edge)) * kShare;
    start += static_cast<int64_t>(timing::kStepNum);
    part += static_cast<int64_t>(timing::kStepNum % timing::kStepDen);
    at += static_cast<int64_t>(timing::kStepNum / timing::kStepDen);
    if (part >= kDen) {
      part -= kDen;
      ++at;
    }
  }
  window_ = at;
  window_part_ = static_cast<uint64_t>(part);
  return n;
}

void VirtualPc::flush_chunk(bool poll) {
  const size_t n = render(next_flush_, next_flush_);
  if (!finished_) sound_.push(chunk_, n);
  // The last counts of this chunk stay for the windows that reach back into it.
  std::memmove(speaker_, speaker_ + timing::kFlushCounts, kHistory);
  chunk_start_ = next_flush_;
  next_flush_ += timing::kFlushCounts;
  next_event_ = std::min(next_flush_, next_wrap_);
  if (poll) poll_signals();
}

void VirtualPc::finish() {
  if (finished_) return;
  // Events are handled when they are due, so less than a chunk is waiting. The speaker
  // is off after the end: the samples up to the end take in the silence that follows.
  const uint64_t filled = std::min<uint64_t>(now_ - chunk_start_, timing::kFlushCounts);
  std::memset(speaker_ + kHistory + filled, 0, sizeof speaker_ - kHistory - filled);
  const size_t rest = render(chunk_start_ + timing::kFlushCounts + kSlack, chunk_start_ + filled);
  finished_ = true;
  sound_.push(chunk_, rest);
  sound_.finish();
}

VirtualPc& pc() {
  if (!installed_pc) RAISE(PROGRAM_ERROR);
  return *installed_pc;
}

void install_pc(VirtualPc* machine) { installed_pc = machine; }

}  // namespace platform
