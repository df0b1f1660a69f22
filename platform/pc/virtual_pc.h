// A deterministic PC for the speaker driver and the clock: port 0x61 with the speaker
// on bit 1, channel 0 of the interval timer, the BIOS tick count with its midnight
// roll-over, the interrupt flag, and the date that DOS serves.
//
// Virtual time is a 64-bit count of PIT input clocks since the machine started; it
// moves only by the costs in platform/pc_timing.h (one count per bus access, a fixed
// cost per DOS call and per timer interrupt). The speaker's position is integrated
// exactly over that time (the share of "on" time in a window of 19 counts around each
// 96 kHz sample) and rendered to the sink in chunks of 4096 counts (3.4 ms);
// at each chunk the pending signals are serviced, so Ctrl-C ends even a long sound.
//
// The machine at start:
// - port 0x61 holds kPort61AtStart (0x4C: keyboard clock on, cassette motor off,
//   switch bank select; timer 2 gate and speaker data clear). Reads give back the
//   last value written. The speaker follows bit 1 alone: with the timer 2 gate
//   (bit 0) clear, the gate output stays high and bit 1 moves the cone.
// - channel 0 runs as the BIOS leaves it, counting down from 65536 once per input
//   clock and wrapping into the timer interrupt 18.2 times a second; the phase and the
//   tick count come from the start time. Modes 2 and 3 both count as mode 2 (one
//   count per clock). A new count takes effect on the clock after its last byte.
// - interrupts are enabled. A wrap while they are held off is delivered when they are
//   restored (one pending request, as the interrupt controller keeps it).
// - ports other than 0x40, 0x43 and 0x61 ignore writes and read 0xFF; channels 1 and
//   2 are not modelled. BIOS words other than the tick count read 0.
//
// Program wiring (the lister's main):
//
//   platform::VirtualPc pc(platform::make_device_sink("tapescan"),
//                          platform::StartTime::from_host_clock());
//   platform::ScopedPc use_pc(pc);          // PC_SOUND and CLOCK reach it by pc()
//   HostDos dos(pc); platform::ScopedDos use_dos(dos);
//
// The VirtualPc registers its own clean-up with platform::on_exit: on every way out
// through exit_program the rest of the sound is rendered and the sink finished (the
// device plays out its queue, the WAV file is closed). Its destructor does the same.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/dos/dos.h"
#include "platform/pc/hardware.h"
#include "platform/pc/pc_timing.h"
#include "platform/sound/sound_sinks.h"
#include "platform/sound/speaker_sound.h"

namespace platform {

inline constexpr uint8_t kPort61AtStart = 0x4C;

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

class VirtualPc final : public DosMachine {
 public:
  explicit VirtualPc(std::unique_ptr<SoundSink> sink, StartTime start = {});
  ~VirtualPc() override;
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  // The hardware interface (platform::Hardware).
  uint8_t in(uint16_t p) {
    uint8_t v;
    if (p == port::kTimer0 && latched_ && access_ == 3) [[likely]] {
      // The latched count, low byte then high byte.
      v = read_high_next_ ? static_cast<uint8_t>(latch_ >> 8) : static_cast<uint8_t>(latch_);
      latched_ = !read_high_next_;
      read_high_next_ = !read_high_next_;
    } else {
      v = p == port::kTimer0 ? read_timer0() : p == port::kSpeaker ? port61_ : in_other(p);
    }
    charge_access(timing::kPortAccess);
    return v;
  }
  void out(uint16_t p, uint8_t v) {
    if (p == port::kSpeaker) [[likely]] {
      speaker_on_ = (v >> 1) & 1;
      port61_ = v;
    } else if (p == port::kTimerControl && v == 0x00) {
      // The counter latch of channel 0; ignored while a latched count is unread.
      if (!latched_) {
        latch_ = timer0_count();
        latched_ = true;
      }
      if (!sound_started_) [[unlikely]] start_sound();
    } else {
      out_other(p, v);
    }
    charge_access(timing::kPortAccess);
  }
  void out_string(uint16_t p, const uint8_t* bytes, int count) {
    if (p != port::kSpeaker || count <= 0) {
      for (int i = 0; i < count; ++i) out(p, bytes[i]);
      return;
    }
    // As `count` calls of out(), with the time kept in a register.
    static_assert(timing::kPortAccess == 1);
    uint64_t t = now_;
    if (t + static_cast<uint64_t>(count) < next_event_) [[likely]] {
      // No event falls inside the string.
      uint8_t* const at = speaker_ + kHistory + (t - chunk_start_);
      if (count >= 8) {
        // Eight bytes at a time, bit 1 of each; the last word overlaps the one before.
        for (int i = 0; i + 8 <= count; i += 8) speaker_bits8(bytes + i, at + i);
        speaker_bits8(bytes + count - 8, at + count - 8);
      } else {
        for (int i = 0; i < count; ++i) at[i] = (bytes[i] >> 1) & 1;
      }
      speaker_on_ = (bytes[count - 1] >> 1) & 1;
      port61_ = bytes[count - 1];
      now_ = t + static_cast<uint64_t>(count);
      return;
    }
    for (int i = 0; i < count; ++i) {
      const uint8_t on = (bytes[i] >> 1) & 1;
      speaker_[kHistory + (t - chunk_start_)] = on;
      if (++t >= next_event_) [[unlikely]] {
        speaker_on_ = on;
        port61_ = bytes[i];
        now_ = t;
        catch_up();
        t = now_;
      }
    }
    speaker_on_ = (bytes[count - 1] >> 1) & 1;
    port61_ = bytes[count - 1];
    now_ = t;
  }
  void io_delay() { charge_access(timing::kIoDelay); }
  bool hold_interrupts() {
    const bool was = interrupts_on_;
    interrupts_on_ = false;
    return was;
  }
  void restore_interrupts(bool was_on) {
    interrupts_on_ = was_on;
    if (was_on && tick_pending_) {
      pass(deliver_tick());
    }
  }
  uint16_t bios_word(uint16_t offset) {
    const uint16_t v = offset == bios::kTickLow ? static_cast<uint16_t>(ticks_)
                       : offset == bios::kTickHigh ? static_cast<uint16_t>(ticks_ >> 16)
                                                   : 0;
    charge_access(timing::kBiosWord);
    return v;
  }

  // DosMachine: the time a DOS request takes, and the date DOS serves (function 2Ah).
  void charge_dos_call() override { advance(timing::kDosCall); }
  DosDate date() override { return date_; }

  // Lets `counts` input clocks pass with nothing done (also: a stall in a test).
  void advance(uint64_t counts) { pass(counts); }
  // Input clocks since power-on.
  uint64_t now() const { return now_; }
  uint32_t ticks() const { return ticks_; }
  bool speaker_on() const { return speaker_on_ != 0; }
  uint8_t speaker_port() const { return port61_; }

  // Renders the sound up to now and finishes the sink. Runs once; later calls and
  // later sound do nothing.
  void finish();
  uint64_t samples_out() const { return sound_.samples_out(); }
  // The sound chain is started (the sink told, a device opened) at the first latch of
  // channel 0's count: the program reads the count when it starts a sound or a silence.
  bool sound_started() const { return sound_started_; }

 private:
  // The speaker's state is recorded for every count of virtual time; the time an
  // access takes is a count with the state that the access leaves.
  void charge_access(uint32_t cost) {
    if (cost == 1) [[likely]] {
      speaker_[kHistory + (now_ - chunk_start_)] = speaker_on_;
      if (++now_ >= next_event_) [[unlikely]] catch_up();
    } else {
      pass(cost);
    }
  }
  // The speaker bits of eight port bytes.
  static void speaker_bits8(const uint8_t* bytes, uint8_t* bits) {
    uint64_t w;
    std::memcpy(&w, bytes, 8);
    w = (w >> 1) & 0x0101010101010101u;
    std::memcpy(bits, &w, 8);
  }
  // Lets `counts` pass with the speaker as it is, event by event.
  void pass(uint64_t counts);
  // Handles the events due now, and the time their handlers take.
  void catch_up() { pass(events()); }
  uint8_t read_timer0();
  uint8_t in_other(uint16_t p);
  void out_other(uint16_t p, uint8_t v);
  uint16_t timer0_count() const {
    int64_t gone = static_cast<int64_t>(now_) - origin_;
    if (gone < 0) gone = 0;  // a new count not yet loaded
    if (reload_ == 65536) return static_cast<uint16_t>(-gone);
    return static_cast<uint16_t>(reload_ - static_cast<uint32_t>(gone % reload_));
  }
  uint64_t events();  // returns the counts the handlers take
  void flush_chunk(bool poll);
  // Puts into chunk_ the samples whose windows lie before count `end` and whose
  // centres lie before count `centre_end`; returns how many.
  size_t render(uint64_t end, uint64_t centre_end);
  uint32_t deliver_tick();  // returns the handler's counts
  void start_sound();
  static void finish_at_exit(void* self);

  // Time and pending events.
  uint64_t now_ = 0;
  uint64_t next_event_ = 0;
  uint64_t next_flush_ = timing::kFlushCounts;
  uint64_t next_wrap_ = 0;

  // Port 0x61 and the speaker.
  uint8_t port61_ = kPort61AtStart;
  uint8_t speaker_on_ = 0;

  // Channel 0: mode 2 with `reload_` counts, the period starting at `origin_`.
  int64_t origin_ = 0;
  uint32_t reload_ = 65536;
  uint8_t access_ = 3;          // 1 low byte, 2 high byte, 3 low then high
  bool read_high_next_ = false;
  bool write_high_next_ = false;
  uint8_t new_count_low_ = 0;
  bool latched_ = false;
  uint16_t latch_ = 0;

  // BIOS and interrupts.
  bool interrupts_on_ = true;
  bool tick_pending_ = false;
  uint32_t ticks_ = 0;
  DosDate date_;

  // Sound. speaker_ holds the speaker bit count by count: kHistory counts before the
  // chunk (for the windows that reach back across its start), then the chunk.
  static constexpr uint32_t kHistory = 64;
  static constexpr uint32_t kSlack = 32;  // room for the windows read at the end
  uint64_t chunk_start_ = 0;
  uint8_t speaker_[kHistory + timing::kFlushCounts + kSlack] = {};
  // The next sample's window starts at count window_ + window_part_ / kStepDen.
  int64_t window_ = 0;
  uint64_t window_part_ = 0;
  float chunk_[timing::kChunkSamples] = {};
  SpeakerSound sound_;
  bool sound_started_ = false;
  bool finished_ = false;
};

// The program's PC, used by the argument-less PC_SOUND and CLOCK operations.
inline VirtualPc* installed_pc = nullptr;
VirtualPc& pc();  // raises PROGRAM_ERROR when none is installed
void install_pc(VirtualPc* machine);

// Installs a PC for the life of a scope and puts the previous one back.
class ScopedPc {
 public:
  explicit ScopedPc(VirtualPc& machine) : previous_(installed_pc) { install_pc(&machine); }
  ~ScopedPc() { install_pc(previous_); }
  ScopedPc(const ScopedPc&) = delete;
  ScopedPc& operator=(const ScopedPc&) = delete;

 private:
  VirtualPc* previous_;
};

static_assert(Hardware<VirtualPc>);

}  // namespace platform
