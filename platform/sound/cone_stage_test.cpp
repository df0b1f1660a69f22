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
}

}  // namespace
}  // namespace platform
