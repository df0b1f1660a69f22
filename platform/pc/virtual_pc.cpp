#include "platform/pc/virtual_pc.h"

#include <algorithm>
#include <new>

#include "platform/host/process.h"
#include "platform/pc/installed_pc.h"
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
}

VirtualPc::~VirtualPc() {
  (void)finish();
  if (installed_pc == this) installed_pc = nullptr;
}

void VirtualPc::start_sound() {
  sound_started_ = true;
  if (!diverted_) {
    sound_.start();
  } else {
    sound_started_at_ = static_cast<int64_t>(now_);
  }
}

void VirtualPc::play_edges(const EdgeRuns& edges, uint64_t until, int64_t started) {
  // A hand-over at T comes before an edge or a latch at T: the access that reached T
  // handled it.
  auto hand_over_to = [this](uint64_t t) {
    while (next_flush_ <= t) flush_chunk();
  };
  if (started >= 0 && !sound_started_) {
    hand_over_to(static_cast<uint64_t>(started));
    start_sound();
  }
  // A run at a time: its edges lie between two hand-overs, the first at its base.
  size_t begin = 0;
  for (const EdgeRuns::Run& run : edges.runs) {
    hand_over_to(static_cast<uint64_t>(run.base));
    speaker_.push_edges(edges.times.data() + begin, run.end - begin, run.base);
    begin = run.end;
  }
  hand_over_to(until);
  now_ = until;
}

template <class Costs>
void VirtualPc::pattern_cycle_pass(uint16_t target, const Costs& c) {
  // One cycle of HOLD_LEVEL: the pattern's string, PUSHF; CLI, the latch and the
  // pattern's last write, the count's two bytes, POPF.
  const uint64_t to_latch = c.cycle_close + uint64_t{c.string_byte} * 15 + c.hold;
  const uint64_t cycle = to_latch + 2 * uint64_t{c.port_write} + 2 * uint64_t{c.port_read} + c.restore;
  for (;;) {
    uint16_t count;
    if (now_ + cycle < next_event_ && timer_.reads_latched_word() == false) [[likely]] {
      count = timer_.count((now_ + to_latch) / timing::kFine);
      now_ += cycle;
    } else {
      charge(c.cycle_close + uint64_t{c.string_byte} * 15);
      const bool was = interrupts_.hold();
      charge(c.hold);
      timer_.latch(counts_now());
      charge(c.port_write);
      charge(c.port_write);
      const uint8_t low = timer_.read_latched_word();
      charge(c.port_read);
      const uint8_t high = timer_.read_latched_word();
      charge(c.port_read);
      charge(c.restore);
      if (interrupts_.restore(was)) pass(deliver_tick());
      count = static_cast<uint16_t>(low | high << 8);
    }
    if (static_cast<int16_t>(static_cast<uint16_t>(count - target)) < 0) return;
  }
}

void VirtualPc::pass_pattern_play(uint16_t count, uint16_t period, uint8_t saved_port) {
  const PcModel& c = model_;
  // READ_TIMER
  const bool was = interrupts_.hold();
  charge(c.hold);
  latch_timer();
  charge(c.port_write);
  charge(c.io_delay);
  const uint8_t low = timer_.read_latched_word();
  charge(c.port_read);
  charge(c.io_delay);
  const uint8_t high = timer_.read_latched_word();
  charge(c.port_read);
  charge(c.restore);
  if (interrupts_.restore(was)) pass(deliver_tick());
  auto target = static_cast<uint16_t>(low | high << 8);
  for (uint32_t k = 0; k < 2 * uint32_t{count}; ++k) {
    target = static_cast<uint16_t>(target - period);
    pattern_cycle_pass(target, c);
  }
  // The last write: SAVED_PORT back.
  speaker_.write(saved_port, static_cast<int64_t>(now_));
  charge(c.port_write);
}

MachineState VirtualPc::state() const {
  return MachineState{now_, next_flush_, timer_, bios_, interrupts_, speaker_.read(), speaker_.on()};
}

void VirtualPc::resume(const MachineState& state) {
  now_ = state.now;
  next_flush_ = state.next_flush;
  timer_ = state.timer;
  bios_ = state.bios;
  interrupts_ = state.interrupts;
  sound_started_ = false;
  sound_started_at_ = -1;
  speaker_.resume(state.port, state.speaker_on,
                  static_cast<int64_t>(next_flush_ - uint64_t{timing::kFlushCounts} * timing::kFine));
  next_event();
}

std::vector<int64_t> EdgeRuns::absolute() const {
  std::vector<int64_t> out;
  size_t i = 0;
  for (const Run& run : runs) {
    for (; i < run.end; ++i) out.push_back(run.base + times[i]);
  }
  return out;
}

void VirtualPc::divert_edges(EdgeRuns* into) {
  diverted_ = into;
  speaker_.store_past_cache(false);
}

void VirtualPc::hand_over_diverted() {
  divert_pending();
  speaker_.resume(speaker_.read(), speaker_.on(), speaker_.edge_base());
}

void VirtualPc::divert_pending() {
  const size_t n = speaker_.edge_count();
  if (n == 0) return;
  std::vector<uint32_t>& times = diverted_->times;
  times.insert(times.end(), speaker_.edge_times(), speaker_.edge_times() + n);
  diverted_->runs.push_back({speaker_.edge_base(), times.size()});
}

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
  if (diverted_) {
    // (On a segment's thread: the program's thread notices the signals.)
    divert_pending();
    speaker_.resume(speaker_.read(), speaker_.on(), at);
    next_flush_ += uint64_t{timing::kFlushCounts} * timing::kFine;
    next_event();
    return;
  }
  sound_.flush(speaker_, at, at);
  if (sound_.failure() && !failure_raised_) [[unlikely]] {
    failure_raised_ = true;
    throw SoundFailed{*sound_.failure()};
  }
  // (Once the first block has gone, this says where the chain reads the edges.)
  speaker_.store_past_cache(sound_.ahead());
  next_flush_ += uint64_t{timing::kFlushCounts} * timing::kFine;
  next_event();
  if (flushed_hook_) flushed_hook_(flushed_context_);
  poll_signals();
}

const SoundFailure* VirtualPc::finish() {
  if (finished_) return nullptr;
  finished_ = true;
  Timeline* const timeline = timeline_;
  timeline_ = nullptr;
  if (diverted_) {
    divert_pending();
    return nullptr;
  }
  // After a lack of storage the machine and the sound chain may have stopped halfway
  // through a step: the sound is given up (a sound file removed), not finished.
  if (out_of_storage()) {
    sound_.give_up();
    return nullptr;
  }
  try {
    if (timeline) {
      // The rest of the machine's run, played elsewhere, first; a failure of the sound
      // it finds is this call's to return.
      try {
        timeline->end();
      } catch (const SoundFailed&) {
        failure_raised_ = false;
      }
    }
    // The speaker is off after the end: the samples up to the end take in the silence
    // that follows.
    const auto end = static_cast<int64_t>(now_);
    speaker_.rest_from(end);
    sound_.flush(speaker_, end + static_cast<int64_t>(model_.render_window) + static_cast<int64_t>(timing::kStepNum),
                 end);
    sound_.finish();
  } catch (const std::bad_alloc&) {
    sound_.give_up();
    static const SoundFailure kNoStorage{{}, true};
    return &kNoStorage;
  }
  if (!sound_.failure() || failure_raised_) return nullptr;
  failure_raised_ = true;
  return sound_.failure();
}

}  // namespace platform
