/*
 * Keeps virtual time in timer counts and drives the speaker's recorded level, timer 0's ticks and
 * the sound chunks from it. pass() moves time no further than next_event_, the earlier of the next
 * flush and the next wrap, then events() handles what is due and hands back the interrupts' cost
 * as more time to pass. Whatever moves next_flush_ or next_wrap_ must renew next_event_ before
 * time passes again. finish() sends the last part of a chunk, once, whether called directly, by
 * the destructor or at exit.
 */
#include "platform/virtual_pc.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "platform/errors.h"
#include "platform/process.h"

namespace platform {

namespace {
bool leap_year(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
unsigned days_in_month(unsigned year, unsigned month) {
  static constexpr uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The modulo keeps the index inside the table for any month, even 0.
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
  // Held to the day's last count, so that ticks stays below kTicksPerDay.
  counts = std::min(counts, kCountsPerDay - 1);
  StartTime t;
  t.date = date;
  t.ticks = static_cast<uint32_t>(counts / timing::kCountsPerTick);
  t.tick_phase = static_cast<uint16_t>(counts % timing::kCountsPerTick);
  return t;
}

StartTime StartTime::before_midnight(DosDate date, uint64_t counts) {
  // The inner minimum keeps the subtraction from going below zero. With counts = 0 the result is
  // the last count of `date`, not the next day.
  return after_midnight(date, kCountsPerDay - std::min(counts, kCountsPerDay));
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
  // A leap second (tm_sec 60) is counted as 59.
  const uint64_t seconds = static_cast<uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59);
  // Multiplied before dividing to keep the fraction: half a second gives 596590 counts.
  const uint64_t counts = seconds * timing::kPitHz + static_cast<uint64_t>(ts.tv_nsec) * timing::kPitHz / 1'000'000'000;
  return after_midnight(date, counts);
}

VirtualPc::VirtualPc(std::unique_ptr<SoundSink> sink, StartTime start)
    : ticks_(std::min(start.ticks, timing::kTicksPerDay - 1)), date_(start.date), sound_(std::move(sink)) {
  // The timer started tick_phase counts before time 0, so the first wrap comes early: with a
  // reload of 65536 and a phase of 1000, at count 64536.
  origin_ = -static_cast<int64_t>(start.tick_phase);
  next_wrap_ = static_cast<uint64_t>(origin_ + reload_);
  next_event_ = std::min(next_flush_, next_wrap_);
  on_exit(&VirtualPc::finish_at_exit, this);
}

VirtualPc::~VirtualPc() {
  // Cancelled first, so that the exit handler is not left with a pointer to a destroyed machine.
  cancel_on_exit(&VirtualPc::finish_at_exit, this);
  finish();
  if (installed_pc == this) installed_pc = nullptr;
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
      // Low byte, then high. The latch is held until the high byte is read, so both halves come
      // from one count.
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
      // A second latch command before the first is read out changes nothing.
      if (!latched_) {
        latch_ = timer0_count();
        latched_ = true;
      }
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
  // The low byte only waits here; the old count runs on until the high byte arrives.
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
  // A count of 0 stands for 65536, which 16 bits cannot hold.
  reload_ = count == 0 ? 65536 : count;
  // The new period starts one count after the write, so the first wrap is due at now_ + 1 +
  // reload_.
  origin_ = static_cast<int64_t>(now_) + 1;
  next_wrap_ = static_cast<uint64_t>(origin_) + reload_;
  next_event_ = std::min(next_flush_, next_wrap_);
}

void VirtualPc::pass(uint64_t counts) {
  while (counts > 0) {
    const uint64_t step = std::min(counts, next_event_ - now_);
    // One byte for each count, at its offset in the current chunk; a step ends at the next flush
    // at the latest, so it stays inside the buffer.
    std::memset(speaker_ + (now_ - chunk_start_), speaker_on_, step);
    now_ += step;
    counts -= step;
    if (now_ >= next_event_) counts += events();
  }
}

uint64_t VirtualPc::events() {
  uint64_t owed = 0;
  for (;;) {
    // When both fall on the same count, the wrap goes first.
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

// The exact share of "on" time in each step of kRenderStep counts.
static void integrate(const uint8_t* bits, float* out, size_t samples) {
  constexpr float kShare = 1.0f / timing::kRenderStep;
  for (size_t i = 0; i < samples; ++i) {
    unsigned on = 0;
    for (uint32_t k = 0; k < timing::kRenderStep; ++k) on += bits[i * timing::kRenderStep + k];
    out[i] = static_cast<float>(on) * kShare;
  }
}

void VirtualPc::flush_chunk(bool poll) {
  integrate(speaker_, chunk_, timing::kChunkSamples);
  if (!finished_) sound_.push(chunk_, timing::kChunkSamples);
  // The bounds move on before the signals are polled: if the process ends from there, finish()
  // finds an empty chunk and does not push this one twice.
  chunk_start_ = next_flush_;
  next_flush_ += timing::kFlushCounts;
  next_event_ = std::min(next_flush_, next_wrap_);
  if (poll) poll_signals();
}

void VirtualPc::finish() {
  if (finished_) return;
  // Events are handled when they are due, so less than a chunk is waiting.
  const uint64_t filled = std::min<uint64_t>(now_ - chunk_start_, timing::kFlushCounts);
  // The buffer still holds the previous chunk's levels past `filled`; cleared, they count as off
  // in the last, partly filled step.
  std::memset(speaker_ + filled, 0, timing::kFlushCounts - filled);
  // Rounded up, so that a part of a step still gives a sample.
  const size_t rest = (filled + timing::kRenderStep - 1) / timing::kRenderStep;
  integrate(speaker_, chunk_, rest);
  // Set before the push, so that finish() entered again from there returns at once.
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
