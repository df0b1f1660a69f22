#include "platform/sound/cone_stage.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

#include "tests/support/sound_test_support.h"

namespace platform {
namespace {

using test::amplitude_at;
using test::decibels;

// Full-scale amplitude of the cone for a sine of speaker positions, 0.5 +- 0.4.
double cone_amplitude(double f) {
  SpeakerModel cone;
  std::vector<double> y(kSinkRate);
  for (size_t i = 0; i < y.size(); ++i)
    y[i] = cone.step(0.5 + 0.4 * std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / kSinkRate));
  return amplitude_at(y, kSinkRate / 2, kSinkRate / 2, f, kSinkRate);
}

TEST(SpeakerModel, PassesTheVoiceBandAndRollsOffBelow120HzAndAbove4300Hz) {
  const double ref = cone_amplitude(1000);
  struct Case {
    double hz, low_db, high_db;
  };
  const Case cases[] = {
      {40, -35, -25}, {120, -3.5, -2.5}, {300, -0.2, 0.1}, {1000, 0, 0}, {2000, -0.2, 0.1},
      {4300, -3.6, -2.5}, {12000, -60, -25},
  };
  for (const Case& c : cases) {
    const double db = decibels(cone_amplitude(c.hz) / ref);
    EXPECT_GE(db, c.low_db) << c.hz << " Hz";
    EXPECT_LE(db, c.high_db) << c.hz << " Hz";
  }
}

TEST(SpeakerModel, TheLargestPossibleSwingStaysJustInsideFullScale) {
  // The worst input for one output sample follows the sign of the time-reversed
  // impulse response: it reaches the bound the level is chosen from.
  std::vector<double> h;
  {
    SpeakerModel cone;
    for (int i = 0; i < kSinkRate / 4; ++i) h.push_back(cone.step(i == 0 ? 1.0 : 0.0));
  }
  SpeakerModel cone;
  double last = 0;
  for (size_t i = 0; i < h.size(); ++i) last = cone.step(h[h.size() - 1 - i] > 0 ? 1.0 : 0.0);
  EXPECT_LE(std::fabs(last), 1.0);
  EXPECT_GE(std::fabs(last), 0.9);
  // Square waves of full swing stay well inside.
  for (double f : {50.0, 300.0, 1000.0, 3000.0}) {
    SpeakerModel sq;
    double peak = 0;
    for (int i = 0; i < kSinkRate; ++i) peak = std::max(peak, std::fabs(sq.step(std::fmod(i * f / kSinkRate, 1.0) < 0.5)));
    EXPECT_LT(peak, 1.0) << f << " Hz";
    EXPECT_GT(peak, 0.25) << f << " Hz";
  }
}

TEST(SpeakerModel, TheLevelComesFromTheWholeImpulseResponse) {
  // Half the sum of |h| over one second, at the model's level, is the headroom: a sum
  // cut short while the response is still in the last places would set another level.
  SpeakerModel cone;
  double l1 = 0;
  for (int i = 0; i < kSinkRate; ++i) l1 += std::fabs(cone.step(i == 0 ? 1.0 : 0.0));
  EXPECT_NEAR(0.5 * l1, 0.97, 1e-13);
  // And the level every cone takes, a constant, is the one its impulse response sums
  // to, bit for bit (the samples depend on its last place).
  EXPECT_EQ(cone.gain(), SpeakerModel().designed_level());
}

TEST(SpeakerModel, ShapingAPieceAtATimeGivesWhatEachStepGives) {
  // Voice-like positions, full swings from 0 to 1 and back, and a long rest after the
  // sound (where the states decay to zero and are settled), in pieces of every size
  // from one sample up, with the settling after each as the cone stage does it: each
  // sample the same as step() gives it, times full scale, clamped and rounded, and the
  // filters' states the same, bit for bit; with the processor's wider vectors and
  // without.
  std::mt19937 rng(21);
  std::vector<float> positions;
  for (int i = 0; i < kSinkRate; ++i) {
    positions.push_back(static_cast<float>(0.5 + 0.3 * std::sin(i * 0.013) * std::sin(i * 0.0007) +
                                           0.1 * std::sin(i * 0.29) + 0.0002 * static_cast<double>(rng() % 100)));
  }
  for (int i = 0; i < kSinkRate / 4; ++i) positions.push_back((i / 37) % 2 == 0 ? 1.0f : 0.0f);
  positions.insert(positions.end(), 3 * kSinkRate, 0.0f);
  std::vector<int16_t> want;
  std::vector<double> probes;
  {
    SpeakerModel cone;
    size_t at = 0;
    for (size_t piece = 1; at < positions.size(); piece = piece * 3 % 20011 + 1) {
      for (size_t i = at; i < std::min(positions.size(), at + piece); ++i) {
        double v = cone.step(positions[i]) * 32767.0;
        v = v > 32767 ? 32767 : v < -32768 ? -32768 : v;
        want.push_back(static_cast<int16_t>(v + std::copysign(0.5, v)));
      }
      at += piece;
      cone.settle();
      // What the filters hold, bit for bit: the output of one more step from a copy.
      SpeakerModel probe = cone;
      probes.push_back(probe.step(0.3));
    }
  }
  ASSERT_GT(*std::max_element(want.begin(), want.end()), 20'000) << "loud enough to clamp near full scale";
  for (const bool plain : {false, true}) {
    SCOPED_TRACE(plain ? "plain" : "wide where the processor has them");
    SpeakerModel cone;
    std::vector<int16_t> got(positions.size());
    std::vector<double> got_probes;
    size_t at = 0;
    for (size_t piece = 1; at < positions.size(); piece = piece * 3 % 20011 + 1) {
      const size_t n = std::min(positions.size() - at, piece);
      if (plain) {
        cone.shape_plain(positions.data() + at, n, got.data() + at);
      } else {
        cone.shape(positions.data() + at, n, got.data() + at);
      }
      at += n;
      cone.settle();
      SpeakerModel probe = cone;
      got_probes.push_back(probe.step(0.3));
    }
    EXPECT_EQ(got_probes, probes) << "the filters' states after each piece";
    const auto differ = std::mismatch(want.begin(), want.end(), got.begin());
    EXPECT_TRUE(differ.first == want.end()) << "sample " << differ.first - want.begin() << ": " << *differ.second
                                            << " for " << *differ.first;
  }
}

}  // namespace
}  // namespace platform
