#include "platform/pc/virtual_pc.h"

#include <algorithm>

#include "platform/dos/process.h"
#include "platform/runtime/errors.h"

namespace platform {

bool VirtualPc::counted_by_count(const PcModel& m) {
  const auto whole = [](uint64_t cost) { return cost == 0 || cost == timing::kFine; };
  return whole(m.string_byte) && whole(m.port_write) && whole(m.port_read) && whole(m.io_delay) && whole(m.hold) &&
         whole(m.restore) && whole(m.cycle_close) && whole(m.bios_word) && m.tick_interrupt % timing::kFine == 0 &&
         m.dos_call % timing::kFine == 0 && m.dos_byte % timing::kFine == 0 && m.render_window == 19 * timing::kFine;
}

PcModel VirtualPc::in_units(PcModel m, uint64_t unit) {
  const uint64_t per = timing::kFine / unit;
  for (uint32_t* cost : {&m.string_byte, &m.port_write, &m.port_read, &m.io_delay, &m.hold, &m.restore,
                         &m.cycle_close, &m.bios_word, &m.tick_interrupt, &m.dos_call, &m.dos_byte})
    *cost = static_cast<uint32_t>(*cost / per);
  return m;
}

VirtualPc::VirtualPc(std::unique_ptr<SoundSink> sink, StartTime start, const PcModel& model)
    : by_count_(counted_by_count(model)),
      unit_(by_count_ ? 1 : timing::kFine),
      model_(in_units(model, unit_)),
      next_flush_(uint64_t{timing::kFlushCounts} * unit_),
      timer_(start.tick_phase),
      bios_(start),
      render_(std::move(sink), model.render_window) {
  next_event();
  on_exit(&VirtualPc::finish_at_exit, this);
}

VirtualPc::~VirtualPc() {
  cancel_on_exit(&VirtualPc::finish_at_exit, this);
  finish();
  if (installed_pc == this) installed_pc = nullptr;
}

void VirtualPc::start_sound() {
  sound_started_ = true;
  render_.sound().start();
}

void VirtualPc::finish_at_exit(void* self) { static_cast<VirtualPc*>(self)->finish(); }

void VirtualPc::out_other(uint16_t p, uint8_t v) {
  if (p == port::kTimerControl) {
    if (v >> 6 != 0) return;  // channels 1 and 2, read-back: not modelled
    if ((v >> 4 & 3) == 0) {
      latch_timer();
    } else {
      timer_.control(v, counts_now());
    }
  } else if (p == port::kTimer0 && timer_.write(v, counts_now())) {
    next_event();  // a new period
  }
}

void VirtualPc::pass(uint64_t units) {
  while (units > 0) {
    const uint64_t step = std::min(units, next_event_ - now_);
    if (by_count_) counts_.hold(now_, step);
    now_ += step;
    units -= step;
    if (now_ >= next_event_) units += events();
  }
}

uint64_t VirtualPc::events() {
  uint64_t owed = 0;
  for (;;) {
    const uint64_t wrap = timer_.next_wrap() * unit_;
    if (wrap <= next_flush_) {
      if (now_ < wrap) break;
      timer_.wrapped();
      if (interrupts_.request()) owed += deliver_tick();
    } else {
      if (now_ < next_flush_) break;
      flush_chunk();
    }
  }
  next_event();
  return owed;
}

uint64_t VirtualPc::deliver_tick() {
  interrupts_.delivered();
  bios_.tick();
  return model_.tick_interrupt;
}

void VirtualPc::flush_chunk() {
  const auto at = static_cast<int64_t>(next_flush_);
  if (by_count_) {
    render_.take_counts(counts_.recorded(), counts_.first_recorded(), at, at);
    counts_.next_chunk();
  } else {
    render_.take(speaker_, at, at);
  }
  next_flush_ += uint64_t{timing::kFlushCounts} * unit_;
  next_event();
  poll_signals();
}

void VirtualPc::finish() {
  if (finished_) return;
  finished_ = true;
  // The speaker is off after the end: the samples up to the end take in the silence
  // that follows.
  if (by_count_) {
    // Events are handled when they are due, so less than a chunk is waiting.
    const uint64_t chunk = counts_.chunk_start();
    const uint64_t filled = std::min<uint64_t>(now_ - chunk, timing::kFlushCounts);
    counts_.rest_from(chunk + filled);
    render_.take_counts(counts_.recorded(), counts_.first_recorded(),
                        static_cast<int64_t>(chunk + timing::kFlushCounts + SpeakerCounts::kSlack),
                        static_cast<int64_t>(chunk + filled));
    render_.sound().finish();
    return;
  }
  const auto end = static_cast<int64_t>(now_);
  speaker_.rest_from(end);
  render_.take(speaker_, end + static_cast<int64_t>(model_.render_window) + static_cast<int64_t>(timing::kStepNum),
               end);
  render_.sound().finish();
}

VirtualPc& pc() {
  if (!installed_pc) RAISE(PROGRAM_ERROR);
  return *installed_pc;
}

void install_pc(VirtualPc* machine) { installed_pc = machine; }

}  // namespace platform
