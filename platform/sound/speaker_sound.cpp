#include "platform/sound/speaker_sound.h"

#include "platform/dos/process.h"
#include "platform/sound/silent_sinks.h"

#include <soxr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <numbers>
#include <string>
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
// A state of the cone below this is spent for the sum that sets its level.
constexpr double kSpentState = 1e-30;
constexpr int kSpentCheck = 256;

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

// The address space libsoxr may take in one call: its buffers grow with what it is
// given (at most a hand-over's positions, about 128 KiB of them), with a margin.
constexpr size_t kResamplerRoom = size_t{512} << 10;

// The resampler and the cone, from speaker positions to samples.
struct SoundChain {
  soxr_t resampler = nullptr;
  SpeakerModel cone;
  std::vector<float> resampled = std::vector<float>(SpeakerSound::kBlock);
  uint32_t quiet = 0;  // the latest samples in a row within kQuietLsb of zero

  // Resamples `count` positions (nullptr: the resampler's last values) a block of at
  // most kBlock values at a time, each to `block(values, n)`.
  template <class Block>
  void resample(const float* positions, size_t count, Block block) {
    for (;;) {
      size_t used = 0, made = 0;
      // libsoxr does not check all its own allocations: it is called only with room
      // for them, and its only failure here is one of storage as well.
      if (!room_for(kResamplerRoom)) throw std::bad_alloc();
      if (soxr_process(resampler, positions, count, positions ? &used : nullptr, resampled.data(), resampled.size(),
                       &made) != nullptr) {
        throw std::bad_alloc();
      }
      block(resampled.data(), made);
      if (positions) {
        positions += used;
        count -= used;
        if (count == 0 || (used == 0 && made == 0)) break;
      } else if (made == 0) {
        break;
      }
    }
  }
  // Appends the samples of `count` positions to `samples` (positions nullptr: the
  // resampler's last samples).
  void run(const float* positions, size_t count, std::vector<int16_t>& samples) {
    resample(positions, count, [&](const float* values, size_t n) { shape(values, n, samples); });
  }

  // The cone, the level and the rounding of a block of `n` resampled values.
  void shape(const float* values, size_t n, std::vector<int16_t>& samples) {
    const size_t first = samples.size();
    samples.resize(first + n);
    int16_t* const out = samples.data() + first;
    for (size_t i = 0; i < n; ++i) {
      double v = cone.step(values[i]) * 32767.0;
      v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
      out[i] = static_cast<int16_t>(v + std::copysign(0.5, v));  // to the nearest, halves away from 0
    }
    for (size_t i = n; i-- > 0;) {
      if (out[i] > kQuietLsb || out[i] < -kQuietLsb) {
        quiet = static_cast<uint32_t>(n - 1 - i);
        break;
      }
      if (i == 0) quiet += static_cast<uint32_t>(n);
    }
    cone.settle();
  }
};

struct SpeakerSound::Impl {
  std::unique_ptr<SoundSink> sink;
  SoundChain chain;
  std::vector<int16_t> samples;
  std::atomic<uint64_t> out = 0;  // (counted on the thread that writes)
  bool finished = false;

  bool deliver(std::vector<int16_t>& s) {
    if (!s.empty() && !sink->write(s.data(), s.size())) return false;
    out.fetch_add(s.size(), std::memory_order_relaxed);
    s.clear();
    return true;
  }
};

SpeakerSound::SpeakerSound(std::unique_ptr<SoundSink> sink) : impl_(std::make_unique<Impl>()) {
  impl_->sink = sink ? std::move(sink) : make_discard_sink();
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(kResampleQuality, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  static_assert(timing::kRenderHz == 2 * kSinkRate);
  // With these settings the set-up fails for a lack of storage alone.
  if (!room_for(kResamplerRoom)) throw std::bad_alloc();
  impl_->chain.resampler = soxr_create(timing::kRenderHz, kSinkRate, 1, &error, &io, &quality, &runtime);
  if (error) throw std::bad_alloc();
}

SpeakerSound::~SpeakerSound() {
  (void)finish();  // (the owner that hears of failures has finished it)
  soxr_delete(impl_->chain.resampler);
}

void SpeakerSound::start() { impl_->sink->start(); }

bool SpeakerSound::paced() const { return impl_->sink->paced(); }

bool SpeakerSound::push(const float* positions, size_t count) {
  Impl& m = *impl_;
  if (m.finished || count == 0) return true;
  m.chain.run(positions, count, m.samples);
  return m.deliver(m.samples);
}

void SpeakerSound::resample(const float* positions, size_t count, std::vector<float>& resampled,
                            std::vector<uint32_t>& blocks) {
  if (count == 0) return;
  impl_->chain.resample(positions, count, [&](const float* values, size_t n) {
    resampled.insert(resampled.end(), values, values + n);
    blocks.push_back(static_cast<uint32_t>(n));
  });
}

void SpeakerSound::shape(const std::vector<float>& resampled, const std::vector<uint32_t>& blocks,
                         std::vector<int16_t>& samples) {
  const float* values = resampled.data();
  for (const uint32_t n : blocks) {
    impl_->chain.shape(values, n, samples);
    values += n;
  }
}

void SpeakerSound::make(const float* positions, size_t count, std::vector<int16_t>& samples) {
  if (count) impl_->chain.run(positions, count, samples);
}

bool SpeakerSound::deliver(std::vector<int16_t>& samples) {
  Impl& m = *impl_;
  if (m.finished) {
    samples.clear();
    return true;
  }
  return m.deliver(samples);
}

std::string SpeakerSound::failure_report() const { return impl_->sink->failure_report(); }

bool SpeakerSound::finish() {
  Impl& m = *impl_;
  if (m.finished) return true;
  m.finished = true;
  // The ring-out: the speaker at rest until the cone's output has settled.
  static const std::vector<float> rest(kSinkRate / 100 * 2);
  for (const uint64_t end = m.out + kMostRingOut; m.chain.quiet < kQuietRun && m.out < end;) {
    m.chain.run(rest.data(), rest.size(), m.samples);
    if (!m.deliver(m.samples)) return false;
  }
  m.chain.run(nullptr, 0, m.samples);
  return m.deliver(m.samples) && m.sink->finish();
}

void SpeakerSound::give_up() {
  impl_->finished = true;
  impl_->sink->give_up();
}

uint64_t SpeakerSound::samples_out() const { return impl_->out.load(std::memory_order_relaxed); }

}  // namespace platform
