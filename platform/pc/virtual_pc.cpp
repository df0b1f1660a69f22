#include "platform/pc/virtual_pc.h"

#include <algorithm>

#include "platform/dos/process.h"
#include "platform/runtime/errors.h"

namespace platform {

VirtualPc::VirtualPc(std::unique_ptr<SoundSink> sink, StartTime start)
    : timer_(start.tick_phase), bios_(start), render_(std::move(sink)) {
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
      timer_.control(v, now_);
    }
  } else if (p == port::kTimer0 && timer_.write(v, now_)) {
    next_event();  // a new period
  }
}

void VirtualPc::pass(uint64_t counts) {
  while (counts > 0) {
    const uint64_t step = std::min(counts, next_event_ - now_);
    speaker_.hold(now_, step);
    now_ += step;
    counts -= step;
    if (now_ >= next_event_) counts += events();
  }
}

uint64_t VirtualPc::events() {
  uint64_t owed = 0;
  for (;;) {
    if (timer_.next_wrap() <= next_flush_) {
      if (now_ < timer_.next_wrap()) break;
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

uint32_t VirtualPc::deliver_tick() {
  interrupts_.delivered();
  bios_.tick();
  return timing::kTickInterrupt;
}

void VirtualPc::flush_chunk() {
  render_.take(speaker_.recorded(), speaker_.first_recorded(), next_flush_, next_flush_);
  speaker_.next_chunk();
  next_flush_ += timing::kFlushCounts;
  next_event();
  poll_signals();
}

void VirtualPc::finish() {
  if (finished_) return;
  finished_ = true;
  // Events are handled when they are due, so less than a chunk is waiting. The speaker
  // is off after the end: the samples up to the end take in the silence that follows.
  const uint64_t chunk = speaker_.chunk_start();
  const uint64_t filled = std::min<uint64_t>(now_ - chunk, timing::kFlushCounts);
  speaker_.rest_from(chunk + filled);
  render_.take(speaker_.recorded(), speaker_.first_recorded(), chunk + timing::kFlushCounts + SpeakerPort::kSlack,
               chunk + filled);
  render_.sound().finish();
}

VirtualPc& pc() {
  if (!installed_pc) RAISE(PROGRAM_ERROR);
  return *installed_pc;
}

void install_pc(VirtualPc* machine) { installed_pc = machine; }

}  // namespace platform
