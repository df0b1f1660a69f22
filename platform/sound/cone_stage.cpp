#include "platform/sound/cone_stage.h"

#include <cmath>
#include <numbers>

#include "platform/sound/sound_sink.h"
#include "platform/sound/sound_time.h"
#include "platform/sound/wide_vectors.h"

namespace platform {

namespace {

// The cone: Butterworth order 3 = one first-order section and one biquad with Q = 1.
constexpr double kHighPassHz = 120.0;
constexpr double kLowPassHz = 4300.0;
// Headroom kept below full scale for the largest possible swing.
constexpr double kHeadroom = 0.97;
// The output has settled when this many samples in a row (10 ms) lie within kQuietLsb
// of zero.
constexpr uint32_t kQuietRun = kSinkRate / 100;
constexpr int kQuietLsb = 1;
// The level of the filters below, as designed_level() finds it from their impulse
// response: set as a constant, not summed again over some 8000 samples of it at the
// start of every run (some 490,000 instructions, a seventh of a 0.1 s render's).
constexpr double kLevel = 0x1.694014df4a39ap-1;  // 0.70556702829081819
// A state of the cone below this is spent for the sum that sets its level.
constexpr double kSpentState = 1e-30;
constexpr int kSpentCheck = 256;
// A state of the cone below this is cleared after each piece of sound: below any
// audible trace, and above the subnormal numbers that would slow the filters down.
constexpr double kSettledState = 1e-30;

// A filter's output, levelled: times the level and full scale, clamped to 16 bits and
// rounded to the nearest, halves away from 0.
[[gnu::always_inline]] inline int16_t to_sample(double y, double gain) {
  double v = y * gain * 32767.0;
  v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
  return static_cast<int16_t>(v + std::copysign(0.5, v));
}

// SpeakerModel::shape: the four sections in a vector, section k on the sample k
// before section 0's. A first-order section takes the biquad's steps with b2 = a2 = 0:
// its s2 stays zero, and adding it changes nothing but the sign of a zero, which no
// later sum or product shows.
using Section = SpeakerModel::Section;
using Four = double __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void shape_four(Section* s, double gain, const float* x, size_t n, int16_t* out) {
  const auto through = [s](int k, double in) { return k % 2 == 0 ? s[k].step_first_order(in) : s[k].step(in); };
  if (n < 4) {
    for (size_t i = 0; i < n; ++i) out[i] = to_sample(through(3, through(2, through(1, through(0, x[i])))), gain);
    return;
  }
  // The first three samples into the stagger: section 0 on samples 0 to 2, 1 on 0 and
  // 1, 2 on 0.
  const double a0 = through(0, x[0]);
  const double a1 = through(0, x[1]), b0 = through(1, a0);
  const double a2 = through(0, x[2]), b1 = through(1, a1), c0 = through(2, b0);
  const Four b0s = {s[0].b0, s[1].b0, s[2].b0, s[3].b0}, b1s = {s[0].b1, s[1].b1, s[2].b1, s[3].b1};
  const Four b2s = {0, s[1].b2, 0, s[3].b2}, a1s = {s[0].a1, s[1].a1, s[2].a1, s[3].a1};
  const Four a2s = {0, s[1].a2, 0, s[3].a2};
  Four s1 = {s[0].s1, s[1].s1, s[2].s1, s[3].s1}, s2 = {0, s[1].s2, 0, s[3].s2};
  Four y = {a2, b1, c0, 0};
  for (size_t t = 3; t < n; ++t) {
    const Four in = {x[t], y[0], y[1], y[2]};  // each section's input: the one before's last output
    y = b0s * in + s1;
    s1 = b1s * in - a1s * y + s2;
    s2 = b2s * in - a2s * y;
    out[t - 3] = to_sample(y[3], gain);
  }
  for (int k = 0; k < 4; ++k) {
    s[k].s1 = s1[k];
    s[k].s2 = k % 2 == 0 ? 0 : s2[k];
  }
  // And out of it: the last samples through sections 1 to 3.
  const double b = through(1, y[0]), c = through(2, y[1]);
  out[n - 3] = to_sample(through(3, y[2]), gain);
  const double c2 = through(2, b);
  out[n - 2] = to_sample(through(3, c), gain);
  out[n - 1] = to_sample(through(3, c2), gain);
}

#if TAPESCAN_WIDE_VECTORS
TAPESCAN_WIDE void shape_four_wide(Section* s, double gain, const float* x, size_t n, int16_t* out) {
  shape_four(s, gain, x, n, out);
}
#endif

}  // namespace

void SpeakerModel::shape(const float* positions, size_t n, int16_t* out) {
#if TAPESCAN_WIDE_VECTORS
  if (wide_vectors) return shape_four_wide(sections_, gain_, positions, n, out);
#endif
  shape_four(sections_, gain_, positions, n, out);
}

void SpeakerModel::shape_plain(const float* positions, size_t n, int16_t* out) {
  shape_four(sections_, gain_, positions, n, out);
}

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
  gain_ = kLevel;
}

double SpeakerModel::designed_level() const {
  // The response has no DC, so for positions in [0, 1] the output is at most
  // 0.5 * sum |h| over the first second: scale that to just under full scale. The
  // response falls by a factor of about 10^4 every thousand samples: once every state
  // lies below kSpentState (after about 8000 samples), what is left of it is smaller
  // by many orders than the last place of the sum (about 2.75, in steps of 4e-16), and
  // adding it would leave the sum as it is, bit for bit. The states are looked at
  // every kSpentCheck samples.
  SpeakerModel cone = *this;
  for (auto& s : cone.sections_) s.s1 = s.s2 = 0;
  cone.gain_ = 1;
  double l1 = 0;
  const auto spent = [&cone] {
    for (const Section& s : cone.sections_) {
      if (std::fabs(s.s1) >= kSpentState || std::fabs(s.s2) >= kSpentState) return false;
    }
    return true;
  };
  for (int i = 0; i < kSinkRate && !(i % kSpentCheck == 0 && i > 0 && spent()); ++i) {
    l1 += std::fabs(cone.step(i == 0 ? 1.0 : 0.0));
  }
  return kHeadroom / (0.5 * l1);
}

void SpeakerModel::settle() {
  for (auto& s : sections_) {
    if (std::fabs(s.s1) < kSettledState) s.s1 = 0;
    if (std::fabs(s.s2) < kSettledState) s.s2 = 0;
  }
}

StageFailure ConeStage::flow(Block& block) {
  const Resampled& in = block.buffer<Resampled>();
  Samples& out = block.buffer<Samples>();
  BlockValues<int16_t>& samples = out.values;
  out.pieces.assign(in.pieces.begin(), in.pieces.end());  // (a sample a value)
  const float* values = in.values.data();
  for (const uint32_t n : in.runs) {
    shape(values, n, samples);
    values += n;
  }
  return {};
}

bool ConeStage::settled() const { return quiet_ >= kQuietRun; }

void ConeStage::shape(const float* values, size_t n, BlockValues<int16_t>& samples) {
  const size_t first = samples.size();
  samples.resize(first + n);
  int16_t* const out = samples.data() + first;
  cone_.shape(values, n, out);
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
