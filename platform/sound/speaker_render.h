// The speaker's position as the sound chain samples it: kRenderHz times a second, the
// exact share of "on" time in a window of kRenderWindow counts centred on each sample,
// integrated from the record of the speaker bit that the machine keeps count by count.
//
// The window is one cycle of PC_SOUND.HOLD_LEVEL (19 accesses): a steady pulse carrier
// integrates to its duty exactly, whatever its phase, so neither it nor its harmonics
// reach the resampler, and what is left near them is weak by the window's zeros. The
// positions go on to SpeakerSound (resampler, cone, sink).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/sound/speaker_sound.h"

namespace platform {

namespace timing {
inline constexpr uint32_t kRenderWindow = 19;
// A sample is taken every kStepNum / kStepDen counts (1,193,180 / 96,000 in lowest terms).
inline constexpr uint64_t kStepNum = 59'659;
inline constexpr uint64_t kStepDen = 4'800;
static_assert(kStepNum * kRenderHz == uint64_t{1'193'180} * kStepDen);
static_assert(kRenderWindow * kStepDen % 2 == 0);  // the window starts on a whole 1/kStepDen
}  // namespace timing

class SpeakerRender {
 public:
  explicit SpeakerRender(std::unique_ptr<SoundSink> sink);

  // Integrates the windows that lie inside the record before count `end` and whose
  // centres lie before count `centre_end`, and hands their positions on. The record
  // `bits` holds the speaker (0 or 1) at the counts from `first` on, and reaches at
  // least kRenderWindow + 1 counts past every window taken.
  void take(const uint8_t* bits, int64_t first, uint64_t end, uint64_t centre_end);

  SpeakerSound& sound() { return sound_; }
  const SpeakerSound& sound() const { return sound_; }

 private:
  static constexpr size_t kBatch = 512;
  // The next sample's window starts at count window_ + window_part_ / kStepDen.
  int64_t window_;
  uint64_t window_part_;
  float positions_[kBatch] = {};
  SpeakerSound sound_;
};

}  // namespace platform
