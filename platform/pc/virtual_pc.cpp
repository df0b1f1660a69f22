#include "platform/pc/virtual_pc.h"

#include <algorithm>
#include <new>

#include "platform/host/process.h"
#include "platform/host/stdout_writer.h"
#include "platform/pc/installed_pc.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/program.h"

namespace platform {

VirtualPc::VirtualPc(std::unique_ptr<SoundSink> sink, StartTime start, const PcModel& model,
                     SpeakerSound::Threads threads)
    : VirtualPc(std::move(sink), start, model, 0, threads) {}

VirtualPc::VirtualPc(std::unique_ptr<SoundSink> sink, StartTime start, const PcModel& model, size_t built_in,
                     SpeakerSound::Threads threads)
    : model_(model),
      built_in_(built_in),
      fastest_write_(built_in == 0 ? 0 : std::min(model.port_write, model.string_byte)),
      next_flush_(uint64_t{timing::kFlushCounts} * timing::kFine),
      timer_(start.tick_phase),
      bios_(start),
      sound_(std::move(sink), model.render_window, threads) {
  // The sound chain reads the edges on other cores, or on this thread soon after they
  // are written.
  speaker_.store_past_cache(sound_.ahead());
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
  sound_.start();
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
    now_ += step;
    units -= step;
    if (now_ >= next_event_) units += events();
  }
}

uint64_t VirtualPc::events() {
  uint64_t owed = 0;
  for (;;) {
    const uint64_t wrap = timer_.next_wrap() * timing::kFine;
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
  sound_.flush(speaker_, at, at);
  if (sound_.failure()) [[unlikely]] report_sound_failure();
  next_flush_ += uint64_t{timing::kFlushCounts} * timing::kFine;
  next_event();
  poll_signals();
}

void VirtualPc::finish() {
  if (finished_) return;
  finished_ = true;
  // After a lack of storage the machine and the sound chain may have stopped halfway
  // through a step: the sound is given up (a sound file removed), not finished.
  if (out_of_storage()) {
    sound_.give_up();
    return;
  }
  try {
    // The speaker is off after the end: the samples up to the end take in the silence
    // that follows.
    const auto end = static_cast<int64_t>(now_);
    speaker_.rest_from(end);
    sound_.flush(speaker_, end + static_cast<int64_t>(model_.render_window) + static_cast<int64_t>(timing::kStepNum),
                 end);
    sound_.finish();
    if (sound_.failure()) report_sound_failure();
  } catch (const std::bad_alloc&) {
    sound_.give_up();
    end_for_lack_of_storage();
  }
}

void VirtualPc::report_sound_failure() {
  if (failure_reported_) return;
  failure_reported_ = true;
  // Out of storage, the chain has given up its sink; the error goes the way of any
  // other lack of storage.
  if (sound_.failure()->storage) throw std::bad_alloc();
  write_stdout(sound_.failure()->report);
  exit_program(1);
}

}  // namespace platform
