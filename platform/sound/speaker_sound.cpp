#include "platform/sound/speaker_sound.h"

#include <soxr.h>

#include <cmath>
#include <numbers>
#include <vector>


namespace platform {

namespace {

// The cone: Butterworth order 3 = one first-order section and one biquad with Q = 1.
constexpr double kHighPassHz = 120.0;
constexpr double kLowPassHz = 4300.0;
// Headroom kept below full scale for the largest possible swing.
constexpr double kHeadroom = 0.97;
// libsoxr "low" quality: 16-bit precision, stop band from 24 kHz. The positions come
// without the carrier (the window takes it out), so this is a plain halving.
constexpr unsigned long kResampleQuality = SOXR_LQ;
// The ring-out ends when this many output samples in a row (10 ms) lie within
// kQuietLsb of zero; it lasts at most kMostRingOut samples (1 s).
constexpr uint32_t kQuietRun = kSinkRate / 100;
constexpr int kQuietLsb = 1;
constexpr uint64_t kMostRingOut = kSinkRate;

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
  // 0.5 * sum |h|: scale that to just under full scale.
  double l1 = 0;
  gain_ = 1;
  for (int i = 0; i < kSinkRate; ++i) l1 += std::fabs(step(i == 0 ? 1.0 : 0.0));
  for (auto& s : sections_) s.s1 = s.s2 = 0;
  gain_ = kHeadroom / (0.5 * l1);
}

double SpeakerModel::step(double position) {
  double y = position;
  for (auto& s : sections_) y = s.step(y);
  return y * gain_;
}

void SpeakerModel::settle() {
  for (auto& s : sections_) {
    if (std::fabs(s.s1) < 1e-30) s.s1 = 0;
    if (std::fabs(s.s2) < 1e-30) s.s2 = 0;
  }
}

struct SpeakerSound::Impl {
  std::unique_ptr<SoundSink> sink;
  soxr_t resampler = nullptr;
  SpeakerModel cone;
  std::vector<float> resampled = std::vector<float>(4096);
  std::vector<int16_t> samples = std::vector<int16_t>(4096);
  uint64_t out = 0;
  uint32_t quiet = 0;  // the latest samples in a row within kQuietLsb of zero
  bool finished = false;

  void deliver(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      double v = cone.step(resampled[i]) * 32767.0;
      v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
      samples[i] = static_cast<int16_t>(v + std::copysign(0.5, v));  // to the nearest, halves away from 0
    }
    for (size_t i = n; i-- > 0;) {
      if (samples[i] > kQuietLsb || samples[i] < -kQuietLsb) {
        quiet = static_cast<uint32_t>(n - 1 - i);
        break;
      }
      if (i == 0) quiet += static_cast<uint32_t>(n);
    }
    cone.settle();
    if (n) sink->write(samples.data(), n);
    out += n;
  }
};

SpeakerSound::SpeakerSound(std::unique_ptr<SoundSink> sink) : impl_(std::make_unique<Impl>()) {
  impl_->sink = sink ? std::move(sink) : make_discard_sink();
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(kResampleQuality, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  static_assert(timing::kRenderHz == 2 * kSinkRate);
  impl_->resampler = soxr_create(timing::kRenderHz, kSinkRate, 1, &error, &io, &quality, &runtime);
  if (error) throw SoundError(std::string("cannot set up the resampler: ") + error);
}

SpeakerSound::~SpeakerSound() {
  finish();
  soxr_delete(impl_->resampler);
}

void SpeakerSound::start() { impl_->sink->start(); }

void SpeakerSound::push(const float* positions, size_t count) {
  Impl& m = *impl_;
  if (m.finished) return;
  while (count > 0) {
    size_t used = 0, made = 0;
    soxr_process(m.resampler, positions, count, &used, m.resampled.data(), m.resampled.size(), &made);
    m.deliver(made);
    if (used == 0 && made == 0) break;
    positions += used;
    count -= used;
  }
}

void SpeakerSound::finish() {
  Impl& m = *impl_;
  if (m.finished) return;
  // The ring-out: the speaker at rest until the cone's output has settled.
  static const std::vector<float> rest(kSinkRate / 100 * 2);
  for (const uint64_t end = m.out + kMostRingOut; m.quiet < kQuietRun && m.out < end;) push(rest.data(), rest.size());
  m.finished = true;
  for (;;) {
    size_t made = 0;
    soxr_process(m.resampler, nullptr, 0, nullptr, m.resampled.data(), m.resampled.size(), &made);
    if (made == 0) break;
    m.deliver(made);
  }
  m.sink->finish();
}

uint64_t SpeakerSound::samples_out() const { return impl_->out; }

}  // namespace platform
