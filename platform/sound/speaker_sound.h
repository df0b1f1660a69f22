// The sound of the speaker: from the speaker's position (the exact share of "on" time
// in a window of 19 PIT counts around each sample, 96 kHz; see speaker_render.h) to
// 48 kHz samples for a sink.
//
//   1. band-limit and halve the rate with libsoxr (what is left of the pulse carrier,
//      62.8 kHz and its harmonics, stays out of the audio band);
//   2. a small paper cone: Butterworth high-pass of order 3 at 120 Hz (no DC, little
//      bass) and low-pass of order 3 at 4.3 kHz (the cone's roll-off);
//   3. a fixed level chosen from the filters' impulse response so that the largest
//      possible swing (0 to 1 and back, at any pace) stays inside 16 bits.
//
// At the end the cone rings out: the speaker rests (position 0) until the last 10 ms
// of output lie within 1 LSB of zero, so that the sound ends at rest, not on a step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/sound_sink.h"

namespace platform {

namespace timing {
// The rate of the speaker positions: twice the sink's, so that the resampler halves it.
inline constexpr uint32_t kRenderHz = 96'000;
}  // namespace timing

// The cone alone, at 48 kHz: takes speaker positions (0 to 1), gives samples scaled
// to full scale 1.0.
class SpeakerModel {
 public:
  SpeakerModel();
  double step(double position) {
    double y = sections_[0].step_first_order(position);
    y = sections_[1].step(y);
    y = sections_[2].step_first_order(y);
    y = sections_[3].step(y);
    return y * gain_;
  }
  // Clears states that have decayed below any audible trace (keeps the filters out of
  // subnormal numbers during long silences).
  void settle();
  double gain() const { return gain_; }

 private:
  // A biquad in transposed direct form II; a first-order section has b2 = a2 = 0, and
  // its s2 stays 0.
  struct Section {
    double b0, b1, b2, a1, a2;
    double s1 = 0, s2 = 0;
    double step(double x) {
      const double y = b0 * x + s1;
      s1 = b1 * x - a1 * y + s2;
      s2 = b2 * x - a2 * y;
      return y;
    }
    double step_first_order(double x) {
      const double y = b0 * x + s1;
      s1 = b1 * x - a1 * y;
      return y;
    }
  };
  // High-pass of order 1 and 2, low-pass of order 1 and 2.
  Section sections_[4];
  double gain_ = 1;
};

class SpeakerSound {
 public:
  explicit SpeakerSound(std::unique_ptr<SoundSink> sink);
  ~SpeakerSound();
  SpeakerSound(const SpeakerSound&) = delete;
  SpeakerSound& operator=(const SpeakerSound&) = delete;

  // The program plays its first sound or silence (the sink may open a device).
  void start();
  // The next `count` speaker positions at timing::kRenderHz: their samples go to the
  // sink at once. False when the sink's write failed.
  [[nodiscard]] bool push(const float* positions, size_t count);
  // The same in steps, for a chain that works ahead of the machine on threads of its
  // own (see speaker_render.h), each step from one thread at a time, in order:
  // resample() appends the resampled values of `count` positions to `resampled`, and
  // the size of each block the resampler gave to `blocks`; shape() runs them through
  // the cone, block by block, and appends the samples to `samples`; deliver() hands
  // these to the sink and empties `samples` (false when the write failed); for a sink
  // that is not paced, from one of those threads. make() is the first two at once.
  void resample(const float* positions, size_t count, std::vector<float>& resampled, std::vector<uint32_t>& blocks);
  void shape(const std::vector<float>& resampled, const std::vector<uint32_t>& blocks, std::vector<int16_t>& samples);
  void make(const float* positions, size_t count, std::vector<int16_t>& samples);
  [[nodiscard]] bool deliver(std::vector<int16_t>& samples);
  // What to say of a failed write (SoundSink::failure_report).
  std::string failure_report() const;
  // Whether the sink keeps the pace of real time (SoundSink::paced).
  bool paced() const;
  // Rings the cone out with the speaker at rest, drains the resampler and finishes the
  // sink; later pushes are dropped. False when a write or the sink's finish failed.
  [[nodiscard]] bool finish();
  // The sound cannot be completed: later pushes are dropped and the sink gives up.
  void give_up();
  // Samples handed to the sink so far.
  uint64_t samples_out() const;

  // The resampler's output is taken this many samples at a time at most.
  static constexpr size_t kBlock = 16384;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
