#include "platform/sound/cone_stage.h"

#include <cmath>
#include <numbers>

#include "platform/sound/sound_sink.h"
#include "platform/sound/time_base.h"

namespace platform {

namespace {

// The cone: Butterworth order 3 = one first-order section and one biquad with Q = 1.
constexpr double kHighPassHz = 120.0;
constexpr double kLowPassHz = 4300.0;
// Headroom kept below full scale for the largest possible swing.
constexpr double kHeadroom = 0.97;
// The ring-out ends when this many output samples in a row (10 ms) lie within
// kQuietLsb of zero; it lasts at most kMostRingOut samples (1 s).
constexpr uint32_t kQuietRun = kSinkRate / 100;
constexpr int kQuietLsb = 1;
constexpr uint64_t kMostRingOut = kSinkRate;
// A state of the cone below this is spent for the sum that sets its level.
constexpr double kSpentState = 1e-30;
constexpr int kSpentCheck = 256;
// The most samples a block can need (as ResampleStage's values).
constexpr size_t kMostSamples =
    static_cast<size_t>(uint64_t{kFlushesPerBlock} * timing::kFlushCounts * timing::kFine / timing::kStepNum) / 2 + 1024;

}  // namespace

SpeakerModel::SpeakerModel() {
  const double fs = kSinkRate;
  const double kh = std::tan(std::numbers::pi * kHighPassHz / fs);
  const double kl = std::tan(std::numbers::pi * kLowPassHz / fs);
  // High-pass, first order.
  sections_[0] = {1 / (1 + kh), -1 / (1 + kh), 0, (kh - 1) / (kh + 1), 0};
  // High-pass, second order, Q = 1.
  {
    const double n = 1 / (1 + kh + kh * kh);
    sections_[1] = {n, -2 * n, n, 2 * (kh * kh - 1) * n, (1 - kh + kh * kh) * n};
  }
  // Low-pass, first order.
  sections_[2] = {kl / (1 + kl), kl / (1 + kl), 0, (kl - 1) / (kl + 1), 0};
  // Low-pass, second order, Q = 1.
  {
    const double n = 1 / (1 + kl + kl * kl);
    sections_[3] = {kl * kl * n, 2 * kl * kl * n, kl * kl * n, 2 * (kl * kl - 1) * n, (1 - kl + kl * kl) * n};
  }
  // The response has no DC, so for positions in [0, 1] the output is at most
  // 0.5 * sum |h| over the first second: scale that to just under full scale. The
  // response falls by a factor of about 10^4 every thousand samples: once every state
  // lies below kSpentState (after about 8000 samples), what is left of it is smaller
  // by many orders than the last place of the sum (about 2.75, in steps of 4e-16), and
  // adding it would leave the sum as it is, bit for bit. The states are looked at
  // every kSpentCheck samples.
  double l1 = 0;
  gain_ = 1;
  const auto spent = [this] {
    for (const Section& s : sections_) {
      if (std::fabs(s.s1) >= kSpentState || std::fabs(s.s2) >= kSpentState) return false;
    }
    return true;
  };
  for (int i = 0; i < kSinkRate && !(i % kSpentCheck == 0 && i > 0 && spent()); ++i) {
    l1 += std::fabs(step(i == 0 ? 1.0 : 0.0));
  }
  for (auto& s : sections_) s.s1 = s.s2 = 0;
  gain_ = kHeadroom / (0.5 * l1);
}

void SpeakerModel::settle() {
  for (auto& s : sections_) {
    if (std::fabs(s.s1) < 1e-30) s.s1 = 0;
    if (std::fabs(s.s2) < 1e-30) s.s2 = 0;
  }
}

bool ConeStage::flow(Block& block) {
  block.samples.reserve(kMostSamples);
  const size_t before = block.samples.size();
  const float* values = block.resampled.data();
  for (const uint32_t n : block.sizes) {
    shape(values, n, block.samples);
    values += n;
  }
  if (block.rest) rest_made_ += block.samples.size() - before;
  return true;
}

bool ConeStage::ringing() const { return quiet_ < kQuietRun && rest_made_ < kMostRingOut; }

void ConeStage::shape(const float* values, size_t n, BlockValues<int16_t>& samples) {
  const size_t first = samples.size();
  samples.resize(first + n);
  int16_t* const out = samples.data() + first;
  for (size_t i = 0; i < n; ++i) {
    double v = cone_.step(values[i]) * 32767.0;
    v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
    out[i] = static_cast<int16_t>(v + std::copysign(0.5, v));  // to the nearest, halves away from 0
  }
  for (size_t i = n; i-- > 0;) {
    if (out[i] > kQuietLsb || out[i] < -kQuietLsb) {
      quiet_ = static_cast<uint32_t>(n - 1 - i);
      break;
    }
    if (i == 0) quiet_ += static_cast<uint32_t>(n);
  }
  cone_.settle();
}

}  // namespace platform
