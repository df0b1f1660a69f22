// The third stage: a small paper cone, at 48 kHz, from the resampled positions to
// 16-bit samples:
//
//   1. Butterworth high-pass of order 3 at 120 Hz (no DC, little bass) and low-pass of
//      order 3 at 4.3 kHz (the cone's roll-off);
//   2. a fixed level chosen from the filters' impulse response so that the largest
//      possible swing (0 to 1 and back, at any pace) stays inside 16 bits.
//
// At the end the cone rings out: the speaker rests (position 0) until the last 10 ms
// of output lie within 1 LSB of zero (settled()), so that the sound ends at rest, not on
// a step (SpeakerSound::finish).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sound/sound_buffers.h"
#include "platform/sound/stage.h"

namespace platform {

// The cone's filters alone, at 48 kHz: takes speaker positions (0 to 1), gives samples
// scaled to full scale 1.0.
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
  // `n` positions through the filters, levelled to 16-bit samples (to the nearest,
  // halves away from 0) into `out`: what step() gives for each in turn, times 32767,
  // clamped and rounded, bit for bit. The four filters work on four samples at once:
  // each filter a sample behind the one before it.
  void shape(const float* positions, size_t n, int16_t* out);
  // The same without the processor's wider vectors (what shape() does where it has
  // none).
  void shape_plain(const float* positions, size_t n, int16_t* out);
  // Clears states that have decayed below any audible trace (keeps the filters out of
  // subnormal numbers during long silences).
  void settle();
  double gain() const { return gain_; }
  // The level that the filters' impulse response sets (the largest possible swing just
  // inside full scale), summed from it: what gain() holds as a constant.
  double designed_level() const;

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

 private:
  // High-pass of order 1 and 2, low-pass of order 1 and 2.
  Section sections_[4];
  double gain_ = 1;
};

class ConeStage final : public Stage {
 public:
  // The block's resampled values through the cone, run by run, to samples (Samples):
  // level, rounding and the settling of the filters' states after each.
  StageFailure flow(Block& block) override;
  // Whether the last 10 ms of the samples lie within 1 LSB of zero.
  bool settled() const;

 private:
  void shape(const float* values, size_t n, BlockValues<int16_t>& samples);

  SpeakerModel cone_;
  uint32_t quiet_ = 0;  // the latest samples in a row within 1 LSB of zero
};

}  // namespace platform
