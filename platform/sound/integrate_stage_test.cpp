#include "platform/sound/integrate_stage.h"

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

// The speaker's on-time from `x` until `y`, summed from the record's stretches of "on".
int64_t on_between(EdgeRecord& r, int64_t x, int64_t y) {
  const int64_t* t = r.times();
  int64_t on = 0;
  for (size_t i = 0; i < r.count(); ++i) {
    if (r.on_from(i)) on += std::max<int64_t>(0, std::min(t[i + 1], y) - std::max(t[i], x));
  }
  return on;
}

TEST(EdgeRecord, KeepsEveryEdgeAndWhichWayItGoesAcrossHandOversAndForgetting) {
  // On 100-200, 1000-1007, 1014-1028, 6000-6010, handed over in parts that end
  // with the speaker on as well as off (and an empty one), each counted from its own
  // base.
  EdgeRecord r;
  const uint32_t first[] = {100, 200, 1000}, second[] = {7}, third[] = {4, 18, 4990}, fourth[] = {10};
  r.append(first, 3, 0);
  r.append(second, 1, 1000);
  r.append(nullptr, 0, 1007);
  r.append(third, 3, 1010);
  r.append(fourth, 1, 6000);
  ASSERT_EQ(r.count(), 9u);
  const struct {
    int64_t x, on;  // the on-time before x
  } cases[] = {{50, 0},     {150, 50},   {200, 100},  {999, 100},  {1003, 103},
               {1010, 107}, {1020, 113}, {5000, 121}, {6005, 126}, {9000, 131}};
  for (const auto& c : cases) EXPECT_EQ(on_between(r, EdgeRecord::kLongAgo, c.x), c.on) << c.x;
  // What the sound chain no longer needs is forgotten; what is left still adds up
  // between any two times after it, and so do edges that come later.
  r.forget(3);
  EXPECT_EQ(r.count(), 6u);
  for (const auto& c : cases) {
    for (const auto& d : cases) {
      if (c.x >= 1000 && d.x >= c.x) {
        EXPECT_EQ(on_between(r, c.x, d.x), d.on - c.on) << c.x << " to " << d.x;
      }
    }
  }
  const uint32_t later[] = {500, 600};
  r.append(later, 2, 9000);
  EXPECT_EQ(on_between(r, 9000, 9550), 50);
  EXPECT_EQ(on_between(r, 5000, 20000), 131 - 121 + 100);
  EXPECT_EQ(r.times()[r.count()], EdgeRecord::kFarFuture);
  // A hand-over far larger than the room made at the start (on 10 of every 20 units
  // from 20000 on): the record grows, and keeps what it had.
  std::vector<uint32_t> many(200'000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint32_t>(10 * i);
  const size_t before = r.count();
  r.append(many.data(), many.size(), 20'000);
  ASSERT_EQ(r.count(), before + many.size());
  EXPECT_EQ(on_between(r, 5000, 20'000), 131 - 121 + 100);
  EXPECT_EQ(on_between(r, 20'000, 20'000 + 10 * 200'000), 10 * 100'000);
  EXPECT_EQ(on_between(r, 20'000 + 10 * 100'000, 20'000 + 10 * 100'000 + 25), 15);
  EXPECT_EQ(r.times()[r.count()], EdgeRecord::kFarFuture);
}

TEST(EdgeRecord, EachWindowGetsExactlyTheOnTimeInsideIt) {
  // Against the on-time summed stretch by stretch straight from the edges, for windows
  // wider than their step (as on the fast machine), as wide (xt) and narrower, and
  // five steps wide; for dense edges, for edges on the windows' ends, for stretches
  // far longer than a window, and for a record that ends with the speaker on. The
  // windows are asked for in batches that cross the chunks worked in, as the sound
  // chain asks for them.
  constexpr int64_t kStep = 100;
  std::mt19937 rng(11);
  std::vector<int64_t> dense;
  for (int64_t t = 37; t < 60'000; t += 1 + static_cast<int64_t>(rng() % 60)) dense.push_back(t);
  std::vector<int64_t> on_the_ends;
  for (int64_t t = 0; t < 60'000; t += 50) on_the_ends.push_back(t);
  std::vector<int64_t> long_stretches = {250, 9'999, 10'000, 10'001, 30'000};  // on from 30000 to the end
  struct Case {
    const char* what;
    const std::vector<int64_t>& edges;
  };
  const Case cases[] = {{"dense", dense}, {"on the ends", on_the_ends}, {"long stretches", long_stretches}};
  for (const Case& c : cases) {
    for (int64_t window : {150, 100, 40, 500}) {
      SCOPED_TRACE(std::string(c.what) + ", window " + std::to_string(window));
      EdgeRecord r;
      const std::vector<uint32_t> edges(c.edges.begin(), c.edges.end());  // counted from 0
      r.append(edges.data(), edges.size(), 0);
      const int64_t start = -window / 2;
      const size_t count = 600;
      std::vector<float> got(count);
      size_t first = 0;
      for (size_t done = 0; done < count;) {
        const size_t n = std::min<size_t>(count - done, 97 + done % 300);
        integrate_windows<kStep>(r.times(), r.count() + 1, r.on_from(0), first, start + static_cast<int64_t>(done) * kStep, n, window,
                                 1.0f, got.data() + done);
        done += n;
      }
      for (size_t w = 0; w < count; ++w) {
        const int64_t s = start + static_cast<int64_t>(w) * kStep, e = s + window;
        int64_t want = 0;
        for (size_t i = 0; i < c.edges.size(); i += 2) {
          const int64_t a = c.edges[i], b = i + 1 < c.edges.size() ? c.edges[i + 1] : INT64_MAX;
          want += std::max<int64_t>(0, std::min(b, e) - std::max(a, s));
        }
        ASSERT_EQ(got[w], static_cast<float>(want)) << "window " << w;
      }
    }
  }
}

}  // namespace
}  // namespace platform
