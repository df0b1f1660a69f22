// The speaker's position as the sound chain samples it: kRenderHz times a second, the
// exact share of "on" time in a window centred on each sample, integrated from the
// record of the speaker's changes that the machine keeps.
//
// The window is chosen for the machine: one cycle of PC_SOUND.HOLD_LEVEL takes the
// pulse carrier out where it lies above the audio band (a steady carrier integrates
// to its duty exactly, whatever its phase, and what is left near its harmonics is weak
// by the window's zeros); one sample period keeps a carrier that lies in the band. The
// positions go on to SpeakerSound (resampler, cone, sink).
//
// Times are the machine's fine units, kFine to a timer count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/pc/models.h"
#include "platform/pc/speaker_port.h"
#include "platform/sound/speaker_sound.h"

namespace platform {

namespace timing {
// A sample is taken every kStepNum fine units: 1,193,180 / 96,000 counts.
inline constexpr uint64_t kStepNum = 59'659;
static_assert(kStepNum * kRenderHz == uint64_t{1'193'180} * kFine);
}  // namespace timing

class SpeakerRender {
 public:
  // `window`: the integration window in fine units (even, so that its start lies on a
  // whole unit).
  SpeakerRender(std::unique_ptr<SoundSink> sink, uint32_t window);

  // Integrates the windows that end by `end` and whose centres lie before
  // `centre_end`, from the record of `port`, and hands their positions on; then has
  // the port forget the changes no later window needs.
  void take(SpeakerPort& port, int64_t end, int64_t centre_end);

  SpeakerSound& sound() { return sound_; }
  const SpeakerSound& sound() const { return sound_; }

 private:
  static constexpr size_t kBatch = 512;
  int64_t window_;
  int64_t start_;  // the next sample's window starts here
  float share_;    // one unit of on-time as a share of the window
  float positions_[kBatch] = {};
  SpeakerSound sound_;
};

}  // namespace platform
