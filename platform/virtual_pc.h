// A deterministic PC for the speaker driver and the clock: port 0x61 with the speaker
// on bit 1, channel 0 of the interval timer, the BIOS tick count with its midnight
// roll-over, the interrupt flag, and the date that DOS serves.
//
// Virtual time is a 64-bit count of PIT input clocks since the machine started; it
// moves only by the costs in platform/pc_timing.h (one count per bus access, a fixed
// cost per DOS call and per timer interrupt). The speaker's position is integrated
// exactly over that time and rendered to the sink in chunks of 4096 counts (3.4 ms);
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
#include <memory>

#include "platform/dos.h"
#include "platform/hardware.h"
#include "platform/pc_timing.h"
#include "platform/sound_sinks.h"
#include "platform/speaker_sound.h"

namespace platform {

inline constexpr uint8_t kPort61AtStart = 0x4C;

// Where the machine's clock stands at power-on.
struct StartTime {
  DosDate date;
  uint32_t ticks = 0;       // BIOS tick count since midnight, below kTicksPerDay
  uint16_t tick_phase = 0;  // input clocks of the current tick already gone

  // The host's local date and time of day.
  static StartTime from_host_clock();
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
    const uint8_t v = p == port::kTimer0 ? read_timer0() : p == port::kSpeaker ? port61_ : in_other(p);
    charge_access(timing::kPortAccess);
    return v;
  }
  void out(uint16_t p, uint8_t v) {
    if (p == port::kSpeaker) [[likely]] {
      const bool on = (v & 2) != 0;
      if (on != speaker_on_) speaker_edge(on);
      port61_ = v;
    } else {
      out_other(p, v);
    }
    charge_access(timing::kPortAccess);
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
      deliver_tick();
      if (now_ >= next_event_) events();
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
  void advance(uint64_t counts) {
    now_ += counts;
    if (now_ >= next_event_) events();
  }
  // Input clocks since power-on.
  uint64_t now() const { return now_; }
  uint32_t ticks() const { return ticks_; }
  bool speaker_on() const { return speaker_on_; }
  uint8_t speaker_port() const { return port61_; }

  // Renders the sound up to now and finishes the sink. Runs once; later calls and
  // later sound do nothing.
  void finish();
  uint64_t samples_out() const { return sound_.samples_out(); }

 private:
  void charge_access(uint32_t cost) {
    now_ += cost;
    if (now_ >= next_event_) [[unlikely]] events();
  }
  void speaker_edge(bool on) {
    if (on) on_since_ = now_;
    else integrate_on(on_since_, now_);
    speaker_on_ = on;
  }
  // Adds the "on" time [a, b) (both within the current chunk) to the chunk.
  void integrate_on(uint64_t a, uint64_t b) {
    const uint32_t x = static_cast<uint32_t>(a - chunk_start_);
    const uint32_t y = static_cast<uint32_t>(b - chunk_start_);
    const uint32_t i = x / timing::kRenderStep;
    const uint32_t j = y / timing::kRenderStep;
    constexpr float kCount = 1.0f / timing::kRenderStep;
    if (i == j) {
      chunk_[i] += static_cast<float>(y - x) * kCount;
      return;
    }
    chunk_[i] += static_cast<float>(timing::kRenderStep - x % timing::kRenderStep) * kCount;
    for (uint32_t k = i + 1; k < j; ++k) chunk_[k] = 1.0f;
    chunk_[j] += static_cast<float>(y % timing::kRenderStep) * kCount;
  }

  uint8_t read_timer0();
  uint8_t in_other(uint16_t p);
  void out_other(uint16_t p, uint8_t v);
  uint16_t timer0_count() const;
  void events();
  void flush_chunk(bool poll);
  void wrap();
  void deliver_tick();
  static void finish_at_exit(void* self);

  // Time and pending events.
  uint64_t now_ = 0;
  uint64_t next_event_ = 0;
  uint64_t next_flush_ = timing::kFlushCounts;
  uint64_t next_wrap_ = 0;

  // Port 0x61 and the speaker.
  uint8_t port61_ = kPort61AtStart;
  bool speaker_on_ = false;
  uint64_t on_since_ = 0;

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

  // Sound.
  uint64_t chunk_start_ = 0;
  float chunk_[timing::kChunkSamples + 1] = {};
  SpeakerSound sound_;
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
