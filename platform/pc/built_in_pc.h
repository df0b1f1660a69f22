// The known machines with their costs built into the code, and the machine of a model:
// one of them for a known model, a VirtualPc for any other.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "platform/pc/known_models.h"
#include "platform/pc/virtual_pc.h"

namespace platform {

// A known model's costs (as PcModel gives them) as constants of the code.
template <const PcModel& M>
struct KnownCosts {
  static constexpr uint32_t string_byte = M.string_byte;
  static constexpr uint32_t port_write = M.port_write;
  static constexpr uint32_t port_read = M.port_read;
  static constexpr uint32_t io_delay = M.io_delay;
  static constexpr uint32_t hold = M.hold;
  static constexpr uint32_t restore = M.restore;
  static constexpr uint32_t cycle_close = M.cycle_close;
  static constexpr uint32_t bios_word = M.bios_word;
};

// A VirtualPc of a known model (one of models::KnownModels) whose hardware interface
// has the model's costs built in, where the compiler folds them: an access that costs
// nothing on the model is no work at all, which a render's time shows (Machine60s in
// bench/speaker_bench.cpp, with the costs built in and as data).
template <const PcModel& M>
class BuiltInPc final : public VirtualPc {
 public:
  explicit BuiltInPc(std::unique_ptr<SoundSink> sink, StartTime start = {},
                     SpeakerSound::Threads threads = SpeakerSound::Threads::kWhereTheyPay)
      : VirtualPc(std::move(sink), start, M, kBuiltIn, threads) {}

  uint8_t in(uint16_t p) { return VirtualPc::in(p, kCosts); }
  void out(uint16_t p, uint8_t v) { VirtualPc::out(p, v, kCosts); }
  void out_string(uint16_t p, const uint8_t* bytes, int count) { VirtualPc::out_string(p, bytes, count, kCosts); }
  void io_delay() { VirtualPc::io_delay(kCosts); }
  bool hold_interrupts() { return VirtualPc::hold_interrupts(kCosts); }
  void restore_interrupts(bool was_on) { VirtualPc::restore_interrupts(was_on, kCosts); }
  uint16_t bios_word(uint16_t offset) { return VirtualPc::bios_word(offset, kCosts); }

  static constexpr size_t kBuiltIn = models::KnownModels::number_of<M>();
  static_assert(kBuiltIn != 0, "a known model");
  static_assert(M.port_write > 0 && M.string_byte > 0, "every speaker write takes time (kRoomMade)");

 private:
  static constexpr KnownCosts<M> kCosts{};
};

namespace built_in {

// drive(hw) with `pc` as the BuiltInPc it is, if it is one of `Models`.
template <class Drive, const PcModel&... Models>
bool drive_as(VirtualPc& pc, size_t built_in, Drive& drive, models::ModelList<Models...>) {
  size_t number = 0;
  return ((++number == built_in ? (drive(static_cast<BuiltInPc<Models>&>(pc)), true) : false) || ...);
}

template <const PcModel&... Models>
std::unique_ptr<VirtualPc> make(std::unique_ptr<SoundSink>& sink, StartTime start, const PcModel& model,
                                SpeakerSound::Threads threads, models::ModelList<Models...>) {
  std::unique_ptr<VirtualPc> pc;
  (void)((&model == &Models ? (pc = std::make_unique<BuiltInPc<Models>>(std::move(sink), start, threads), true)
                            : false) ||
         ...);
  return pc;
}

}  // namespace built_in

template <class Drive>
void VirtualPc::drive(Drive&& drive) {
  if (!built_in::drive_as(*this, built_in_, drive, models::KnownModels{})) drive(*this);
}

// The machine for `model`: a BuiltInPc when it is one of the known models, a
// VirtualPc otherwise.
inline std::unique_ptr<VirtualPc> make_pc(std::unique_ptr<SoundSink> sink, StartTime start, const PcModel& model,
                                          SpeakerSound::Threads threads = SpeakerSound::Threads::kWhereTheyPay) {
  if (auto pc = built_in::make(sink, start, model, threads, models::KnownModels{})) return pc;
  return std::make_unique<VirtualPc>(std::move(sink), start, model, threads);
}

static_assert(Hardware<BuiltInPc<models::kFast>>);

}  // namespace platform
