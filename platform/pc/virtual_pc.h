// A deterministic PC for the speaker driver and the clock, composed of device models:
//
//   timer_channel0.h   channel 0 of the interval timer (modes, latch, reload, wrap)
//   speaker_port.h     port 0x61 and the record of the speaker bit over virtual time
//   bios_data_area.h   the BIOS tick count, its midnight roll-over and the date
//   interrupt_flag.h   the interrupt flag and the request kept pending while it is off
//
// The machine owns virtual time: a 64-bit count of fine units (kFine to one PIT input
// clock) since power-on, moved only by the costs of its model (models.h: what each
// access, the instructions around it, a DOS call and the timer interrupt take on a
// given processor and bus). Between the costs it delivers the events: each wrap
// of channel 0 is a timer interrupt (the BIOS tick), and every kFlushCounts counts
// (3.4 ms) the speaker's edges go to the sound chain (sound/speaker_sound.h) and
// the pending signals are serviced, so Ctrl-C ends even a long sound.
//
// The machine at start: port 0x61 as speaker_port.h gives it; channel 0 counting down
// from 65536, its phase and the tick count from the start time; interrupts enabled.
// Ports other than 0x40, 0x43 and 0x61 ignore writes and read 0xFF; channels 1 and 2
// are not modelled.
//
// Every access is inlined into the speaker driver and the clock, which are templates
// over the Hardware concept: no access is a virtual call. The program's machine is
// made by make_pc (built_in_pc.h): for a known model a BuiltInPc, whose accesses have
// the model's costs as constants of the code, and drive() hands the driver that
// interface.
//
// Program wiring (the lister's start-up, tapescan/startup.cpp):
//
//   auto pc = platform::make_pc(std::move(sink), start, model);
//   platform::ScopedPc use_pc(*pc);    // PC_SOUND and CLOCK reach it by pc() (installed_pc.h)
//   platform::HostDos dos(options);    // options.machine = pc.get()
//   platform::ScopedDos use_dos(dos);
//
// The program registers a clean-up with platform::on_exit that calls finish(): on every
// way out through exit_program the rest of the sound is rendered and the sink finished
// (the device plays out its queue, the sound file is closed). The destructor does the
// same. A failure of the sound (a write to the sink, a lack of storage in the sound
// chain) is raised to the program on the machine's thread, once: as SoundFailed from
// the flush that finds it, or as what finish() returns; the program words it and ends.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/pc/bios_data_area.h"
#include "platform/pc/costs.h"
#include "platform/pc/hardware.h"
#include "platform/pc/interrupt_flag.h"
#include "platform/pc/models.h"
#include "platform/pc/speaker_port.h"
#include "platform/pc/timer_channel0.h"
#include "platform/sound/sound_sink.h"
#include "platform/sound/speaker_sound.h"

namespace platform {

// The sound has failed: raised from the machine's accesses, at the flush that finds it.
struct SoundFailed {
  const SoundFailure& failure;
};

// The whole machine between two accesses, as a value: virtual time and the next
// hand-over of the edges, channel 0 (count, phase, reload, latch, flip-flops), the BIOS
// tick count and date, port 0x61 and the speaker, the interrupt flag and the request
// pending. The machine's timeline from there on follows from it and from what the
// program does: two machines in equal states, driven alike, make the same edges at the
// same times. (The edges recorded and the sound chain are the output, not the state.)
struct MachineState {
  uint64_t now = 0;         // fine units since power-on
  uint64_t next_flush = 0;  // fine units
  TimerChannel0 timer;
  BiosDataArea bios{StartTime{}};
  InterruptFlag interrupts;
  uint8_t port = kPort61AtStart;
  bool speaker_on = false;

  friend bool operator==(const MachineState&, const MachineState&) = default;
};

// Edges as a machine hands them over, for another to hand on: runs of 32-bit times,
// each counted from the hand-over that began it (as EdgeRecorder keeps them).
struct EdgeRuns {
  struct Run {
    int64_t base;
    size_t end;  // the run's times are times[end of the run before, end)
  };
  std::vector<uint32_t> times;
  std::vector<Run> runs;

  void clear() {
    times.clear();
    runs.clear();
  }
  // Every edge's time, oldest first.
  std::vector<int64_t> absolute() const;
};

// What the program does to the machine, taken down in place of being done while a
// segmented render runs the machine elsewhere (speaker/segments.h): the machine's
// time stands still meanwhile, and the edges come back through play_edges().
class Timeline {
 public:
  virtual void dos_call() = 0;
  virtual void dos_bytes(uint32_t bytes) = 0;
  // The program is done with the machine (finish()): every edge to its end played.
  virtual void end() = 0;

 protected:
  ~Timeline() = default;
};

class VirtualPc : public DosMachine {
 public:
  // `threads`: whether the sound chain takes threads, and where (speaker_sound.h).
  explicit VirtualPc(std::unique_ptr<SoundSink> sink, StartTime start = {}, const PcModel& model = fast_pc(),
                     SpeakerSound::Threads threads = SpeakerSound::Threads::kWhereTheyPay);
  ~VirtualPc() override;
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  // The hardware interface (platform::Hardware), at the model's costs as read from it.
  uint8_t in(uint16_t p) { return in(p, model_); }
  void out(uint16_t p, uint8_t v) { out(p, v, model_); }
  void out_string(uint16_t p, const uint8_t* bytes, int count) { out_string(p, bytes, count, model_); }
  void io_delay() { io_delay(model_); }
  bool hold_interrupts() { return hold_interrupts(model_); }
  void restore_interrupts(bool was_on) { restore_interrupts(was_on, model_); }
  uint16_t bios_word(uint16_t offset) { return bios_word(offset, model_); }

  // Calls `drive(hw)` with this machine's hardware interface: as a BuiltInPc
  // (built_in_pc.h, which defines it) when it is one, the model's costs built into the
  // code; as itself otherwise. The time and every effect are the same either way.
  template <class Drive>
  void drive(Drive&& drive);

  // DosMachine: the time a DOS request takes, and the date DOS serves (function 2Ah).
  void charge_dos_call() override {
    if (timeline_) [[unlikely]] return timeline_->dos_call();
    pass(model_.dos_call);
  }
  void charge_dos_bytes(uint32_t bytes) override {
    if (timeline_) [[unlikely]] return timeline_->dos_bytes(bytes);
    pass(uint64_t{model_.dos_byte} * bytes);
  }
  DosDate date() override { return bios_.date(); }
  // Ahead of the machine, a failed write of the sound is seen later than on its
  // thread, where it ends the listing at the flush that ends the failed piece
  // (SoundFailure::at_flush): the listing's place is the flushes so far, and what was
  // written at one may go once every piece that ends by it has been written. (In
  // segments the program's machine does not flush its own edges: nothing is held.)
  std::optional<uint64_t> listing_place() override {
    if (timeline_ || diverted_) return std::nullopt;
    return sound_.flushes();
  }
  bool listing_may_go(uint64_t place) override {
    return timeline_ || diverted_ || place - place % kFlushesPerInlineBlock <= sound_.flushes_written();
  }
  // Told after each flush of the machine's edges to the sound chain (the listing held
  // back may go).
  void on_flushed(void (*hook)(void*), void* context) {
    flushed_hook_ = hook;
    flushed_context_ = context;
  }

  // Lets `counts` input clocks pass with nothing done (also: a stall in a test).
  void advance(uint64_t counts) { pass(counts * timing::kFine); }
  // Input clocks since power-on (whole ones).
  uint64_t now() const { return counts_now(); }
  // The same in fine units (timing::kFine to a count).
  uint64_t fine_now() const { return now_; }
  uint32_t ticks() const { return bios_.ticks(); }
  bool speaker_on() const { return speaker_.on(); }
  uint8_t speaker_port() const { return speaker_.read(); }

  // Renders the sound up to now and finishes the sink; after a lack of storage
  // (platform::out_of_storage) gives the sound up instead. Runs once; later calls and
  // later sound do nothing. Returns the failure of the sound not raised before (a
  // write, the sink's finish, a lack of storage), or none.
  const SoundFailure* finish();
  // The failure of the sound so far, raised or not, or none.
  const SoundFailure* sound_failure() const { return sound_.failure(); }
  uint64_t samples_out() const { return sound_.samples_out(); }
  // The program's guess of its sound's length, before it plays (SpeakerSound::expect).
  void expect_sound(double seconds) { sound_.expect(seconds); }
  // The machine is to run in segments (SpeakerSound::expect_segments).
  void expect_segments() { sound_.expect_segments(); }
  // The machine's state now (MachineState), and the machine put into a saved one. A
  // machine resumes a state before its sound has started, its edges diverted: they
  // count from the saved hand-over on, and no sound chain has seen the time before.
  MachineState state() const;
  void resume(const MachineState& state);
  // The speaker's edges (fine units, on, off, on, ...) appended to `into` at each
  // hand-over and at finish(), in place of the sound chain, which is never started:
  // the machine alone, as a segment of a render runs it. Set before the first access.
  void divert_edges(EdgeRuns* into);
  // When a machine whose edges are diverted first latched channel 0's count (where the
  // sound chain would have started), or -1.
  int64_t sound_started_at() const { return sound_started_at_; }
  // The diverted edges recorded since the last hand-over, appended now.
  void hand_over_diverted();

  // From now on what the program does to the machine goes to `timeline` (none: done
  // again), until finish(), which ends it.
  void record_timeline(Timeline* timeline) { timeline_ = timeline; }
  Timeline* timeline() const { return timeline_; }
  // The edges of a stretch played on another machine whose hand-overs came at the
  // same times (oldest first, after every edge handed on so far) through to `until`, handed on to the sound chain as this
  // machine's own would be, with the hand-overs at their times; the sound chain started
  // at `started` (-1: not in this stretch) if it has not been. The machine's time is
  // `until` after it.
  void play_edges(const EdgeRuns& edges, uint64_t until, int64_t started);

  // A timing pass of PC_SOUND's PLAY_BUFFER of `count` code bytes at `period`, whose
  // last write is `saved_port`: the time it takes and every effect on the machine but
  // the edges, cycle by cycle without the accesses where no event falls in a cycle.
  // (A segmented render predicts its segments' start with it; it checks them anyway.)
  void pass_pattern_play(uint16_t count, uint16_t period, uint8_t saved_port);

  // The sound chain is started (the sink told, a device opened) at the first latch of
  // channel 0's count: the program reads the count when it starts a sound or a silence.
  bool sound_started() const { return sound_started_; }

 protected:
  // `built_in`: 1 + the place of the model in models::KnownModels for a BuiltInPc, 0
  // for a VirtualPc.
  VirtualPc(std::unique_ptr<SoundSink> sink, StartTime start, const PcModel& model, size_t built_in,
            SpeakerSound::Threads threads = SpeakerSound::Threads::kWhereTheyPay);

  // The accesses at the costs `c` (the model's as read from it, or a BuiltInPc's).
  template <class Costs>
  uint8_t in(uint16_t p, const Costs& c) {
    uint8_t v;
    if (p == port::kTimer0 && timer_.reads_latched_word()) [[likely]] {
      v = timer_.read_latched_word();
    } else {
      v = p == port::kTimer0 ? timer_.read(counts_now()) : p == port::kSpeaker ? speaker_.read() : 0xFF;
    }
    charge(c.port_read);
    return v;
  }
  template <class Costs>
  void out(uint16_t p, uint8_t v, const Costs& c) {
    if (p == port::kSpeaker) [[likely]] {
      write_speaker(v, c);
    } else if (p == port::kTimerControl && v == 0x00) {
      latch_timer();
    } else {
      out_other(p, v);
    }
    charge(c.port_write);
  }
  // A string output starts with the instructions that lead to it (in the pattern
  // loop, the compare and branch that close the cycle before).
  template <class Costs>
  void out_string(uint16_t p, const uint8_t* bytes, int count, const Costs& c) {
    if (p != port::kSpeaker || count <= 0) {
      for (int i = 0; i < count; ++i) out(p, bytes[i], c);
      return;
    }
    const uint64_t step = c.string_byte;
    const uint64_t begin = now_ + c.cycle_close;
    const uint64_t end = begin + step * static_cast<uint64_t>(count);
    if (end < next_event_) [[likely]] {
      // No event falls inside the string.
      speaker_.write_string<kRoomMade<Costs>>(bytes, count, static_cast<int64_t>(begin), static_cast<int64_t>(step));
      now_ = end;
      return;
    }
    if (c.cycle_close) charge(c.cycle_close);
    for (int i = 0; i < count; ++i) {
      write_speaker(bytes[i], c);
      charge(c.string_byte);
    }
  }
  template <class Costs>
  void io_delay(const Costs& c) {
    charge(c.io_delay);
  }
  // (Instructions that cost nothing on the machine take no time at all.)
  template <class Costs>
  bool hold_interrupts(const Costs& c) {
    const bool was = interrupts_.hold();
    if (c.hold) charge(c.hold);
    return was;
  }
  template <class Costs>
  void restore_interrupts(bool was_on, const Costs& c) {
    if (c.restore) charge(c.restore);
    if (interrupts_.restore(was_on)) pass(deliver_tick());
  }
  template <class Costs>
  uint16_t bios_word(uint16_t offset, const Costs& c) {
    const uint16_t v = bios_.word(offset);
    charge(c.bios_word);
    return v;
  }

 private:
  uint64_t counts_now() const { return now_ / timing::kFine; }
  // An access takes its time; the events due meanwhile are handled after it.
  void charge(uint64_t cost) {
    now_ += cost;
    if (now_ >= next_event_) [[unlikely]] catch_up();
  }
  // Whether the speaker's record has room for every edge the accesses can make before
  // the next event: each write takes time on a known model, so no more edges than
  // writes fit in the time to it (next_event() makes the room). A model read as it
  // runs may have writes that take no time: each edge makes its own room.
  template <class Costs>
  static constexpr bool kRoomMade = !std::is_same_v<Costs, PcModel>;
  template <class Costs>
  void write_speaker(uint8_t v, const Costs&) {
    speaker_.write<kRoomMade<Costs>>(v, static_cast<int64_t>(now_));
  }
  void latch_timer() {
    timer_.latch(counts_now());
    if (!sound_started_) [[unlikely]] start_sound();
  }
  // Lets `units` pass with the speaker as it is, event by event.
  void pass(uint64_t units);
  // Handles the events due now, and the time their handlers take.
  void catch_up() { pass(events()); }
  void out_other(uint16_t p, uint8_t v);
  uint64_t events();  // returns the units the handlers take
  void next_event() {
    const uint64_t wrap = timer_.next_wrap() * timing::kFine;
    next_event_ = next_flush_ < wrap ? next_flush_ : wrap;
    // Room for an edge at every write until then, and the write that passes it (a
    // string of 16 bytes at most).
    if (fastest_write_ && next_event_ > now_) speaker_.make_room_for((next_event_ - now_) / fastest_write_ + 17);
  }
  void flush_chunk();
  uint64_t deliver_tick();  // returns the handler's units
  void start_sound();

  // The model's costs, in fine units.
  const PcModel model_;
  const size_t built_in_;
  const uint64_t fastest_write_;  // the least a speaker write takes (0: not a BuiltInPc)
  // Time, and the next event.
  uint64_t now_ = 0;
  uint64_t next_event_ = 0;
  uint64_t next_flush_;

  // The devices.
  SpeakerPort speaker_;
  TimerChannel0 timer_;
  BiosDataArea bios_;
  InterruptFlag interrupts_;

  // The sound chain.
  SpeakerSound sound_;
  bool sound_started_ = false;
  void (*flushed_hook_)(void*) = nullptr;
  void* flushed_context_ = nullptr;
  EdgeRuns* diverted_ = nullptr;  // the edges' way instead of the sound chain
  int64_t sound_started_at_ = -1;
  Timeline* timeline_ = nullptr;
  template <class Costs>
  void pattern_cycle_pass(uint16_t target, const Costs& c);
  void divert_pending();
  bool finished_ = false;
  bool failure_raised_ = false;
};

static_assert(Hardware<VirtualPc>);

}  // namespace platform
