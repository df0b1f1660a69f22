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

#include "tests/support/fake_edges.h"
#include "tests/support/sound_test_support.h"

namespace platform {
namespace {

// The on-time in [s, e) summed stretch by stretch straight from the edges in order (on
// from edge 0 to edge 1, from 2 to 3, ...; on to the end after an odd count), from
// the stretch that begins at edge `from` (an even one) on.
int64_t on_between(const std::vector<int64_t>& edges, int64_t s, int64_t e, size_t from = 0) {
  int64_t on = 0;
  for (size_t i = from; i < edges.size() && edges[i] < e; i += 2) {
    const int64_t a = edges[i], b = i + 1 < edges.size() ? edges[i + 1] : INT64_MAX;
    on += std::max<int64_t>(0, std::min(b, e) - std::max(a, s));
  }
  return on;
}

TEST(IntegrateWindows, EachWindowGetsExactlyTheOnTimeInsideIt) {
  // For windows wider than their step (as on the fast machine), as wide (xt) and
  // narrower, and five steps wide; for dense edges, for edges on the windows' own
  // starts and ends, for stretches far longer than a window, and for edges that end
  // with the speaker on; read from an array of times and from a buffer of 32-bit times
  // from a base. The windows are asked for in batches that cross the chunks worked in,
  // as the sound chain asks for them.
  constexpr auto kStep = static_cast<int64_t>(timing::kStepNum);
  constexpr int64_t kBase = 1'000'000'000'000;  // where the 32-bit times count from
  constexpr size_t kCount = 3000;
  for (const int64_t window : {kStep * 3 / 2, kStep, kStep * 2 / 5, 5 * kStep}) {
    std::vector<int64_t> dense;
    std::mt19937 rng(12345);
    for (int64_t t = 7; t < kStep * 3000; t += 1 + static_cast<int64_t>(rng() % 15'000)) dense.push_back(t);
    std::vector<int64_t> on_the_ends;
    for (int64_t s = kStep; s < kStep * 3000; s += kStep) {
      if (on_the_ends.empty() || s > on_the_ends.back()) on_the_ends.push_back(s);
      on_the_ends.push_back(s + window);
    }
    std::sort(on_the_ends.begin(), on_the_ends.end());
    on_the_ends.erase(std::unique(on_the_ends.begin(), on_the_ends.end()), on_the_ends.end());
    const std::vector<int64_t> long_stretches = {250, 9'999 * kStep, 10'000 * kStep, 10'000 * kStep + 1,
                                                 30'000 * kStep};  // on from the last to the end
    struct Case {
      const char* what;
      const std::vector<int64_t>& edges;
    };
    const Case cases[] = {{"dense", dense}, {"on the ends", on_the_ends}, {"long stretches", long_stretches}};
    for (const Case& c : cases) {
      // Off since long ago, then the edges, then the far future.
      std::vector<int64_t> times = {kLongAgo};
      for (int64_t t : c.edges) times.push_back(kBase + t);
      times.push_back(kFarFuture);
      // The same in 32 bits, from the first edge on: the speaker is on after entry 0.
      std::vector<uint32_t> buffer;
      for (int64_t t : c.edges) buffer.push_back(static_cast<uint32_t>(t));
      buffer.push_back(UINT32_MAX);
      for (const bool from_buffer : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + ", window " + std::to_string(window) + (from_buffer ? ", buffer" : ""));
        // The buffer has no entry before the first edge: its windows start after it.
        const int64_t start = kBase + (from_buffer ? c.edges[0] : -window / 2);
        std::vector<float> got(kCount);
        size_t first = 0;
        for (size_t done = 0; done < kCount;) {
          const size_t n = std::min<size_t>(kCount - done, 97 + done * 7 % 1500);
          const int64_t from = start + static_cast<int64_t>(done) * kStep;
          if (from_buffer) {
            integrate_windows(BufferTimes{buffer.data(), kBase}, buffer.size(), 1, first, from, n, window, 1.0f,
                              got.data() + done);
          } else {
            integrate_windows(times.data(), times.size(), 0, first, from, n, window, 1.0f, got.data() + done);
          }
          done += n;
        }
        for (size_t w = 0; w < kCount; ++w) {
          const int64_t s = start - kBase + static_cast<int64_t>(w) * kStep;
          ASSERT_EQ(got[w], static_cast<float>(on_between(c.edges, s, s + window))) << "window " << w;
        }
      }
    }
  }
}

TEST(IntegrateWindows, TheWideVectorsGiveWhatThePlainCodeGives) {
  // Stretches at random in a chunk of 1024 windows, short and long, on windows of the
  // three machines and a wide one; where the processor has no wider vectors both are
  // the plain code.
  std::mt19937 rng(4);
  constexpr auto kStep = static_cast<int32_t>(timing::kStepNum);
  for (const int32_t window : {91'200, 59'659, 156'782, 5 * kStep}) {
    const int32_t end = 1023 * kStep + window;
    std::vector<int32_t> a(256), b(256);
    for (size_t j = 0; j < a.size(); ++j) {
      a[j] = static_cast<int32_t>(rng() % static_cast<uint32_t>(end + 2)) - 1;
      b[j] = std::min(end + 1, a[j] + 1 + static_cast<int32_t>(rng() % (j % 5 == 0 ? 9u * kStep : 100'000u)));
    }
    std::vector<uint32_t> lo(256), lo_plain(256);
    std::vector<int32_t> on(3 * 256), on_plain(3 * 256);
    const bool more = stretch_overlaps(a.data(), b.data(), a.size(), window, 1024, lo.data(), on.data(),
                                       on.data() + 256, on.data() + 512);
    const bool more_plain = stretch_overlaps_plain(a.data(), b.data(), a.size(), window, 1024, lo_plain.data(),
                                                   on_plain.data(), on_plain.data() + 256, on_plain.data() + 512);
    EXPECT_EQ(more, more_plain);
    EXPECT_TRUE(more_plain) << "some stretch is longer than three windows";
    EXPECT_EQ(lo, lo_plain);
    EXPECT_EQ(on, on_plain);
    // And the plain code against the overlaps summed straight from the stretch.
    for (size_t j = 0; j < a.size(); ++j) {
      for (uint32_t m = 0; m < 3; ++m) {
        const int64_t s = int64_t{lo_plain[j] + m} * kStep;
        EXPECT_EQ(on_plain[m * 256 + j], on_between({a[j], b[j]}, s, s + window)) << j << " " << m;
      }
      if (lo_plain[j] > 0) {
        const int64_t s = int64_t{lo_plain[j] - 1} * kStep;
        EXPECT_EQ(on_between({a[j], b[j]}, s, s + window), 0) << "the window before the first meets nothing: " << j;
      }
    }
  }
}

// Edges as the pattern driver makes them (whole cycles of `cycle` units, a stretch of
// "on" in each, its length and place changing every few cycles, the odd cycle made
// longer), with a stretch of dense edges, a silence of a second and a half, and the
// speaker left on at the end.
std::vector<int64_t> driver_like_edges(int64_t cycle) {
  std::mt19937_64 rng(99);
  std::vector<int64_t> edges;
  int64_t t = 1'000'000;
  for (int slot = 0; slot < 400; ++slot) {
    const int64_t on = cycle * static_cast<int64_t>(1 + rng() % 15) / 16;
    const int64_t at = (cycle - on) * static_cast<int64_t>(rng() % 16) / 16;
    for (int c = 0; c < 1 + static_cast<int>(rng() % 9); ++c, t += cycle + (rng() % 50 == 0 ? 115'200 : 0)) {
      edges.push_back(t + at);
      edges.push_back(t + at + on);
    }
  }
  for (int i = 0; i < 500; ++i, t += 1 + static_cast<int64_t>(rng() % 3000)) edges.push_back(t);
  if (edges.size() % 2) edges.push_back(t++);
  t += 1'500 * int64_t{5'728'000};  // 1.5 s
  for (int i = 0; i < 41; ++i, t += 70'001) edges.push_back(t);
  EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));
  return edges;
}

TEST(IntegrateStage, EdgesHandedOverAnywhereGiveEveryWindowItsExactOnTime) {
  // On the models' windows (the fast machine's cycle, the xt's sample period, the
  // at's cycle) and one of five sample periods; the edges handed over at every flush,
  // at random, and right at, before and after edges, with hand-overs that hold no edge
  // among them. Each position against the on-time summed straight from the edges.
  constexpr auto kStep = static_cast<int64_t>(timing::kStepNum);
  constexpr int64_t kFlush = static_cast<int64_t>(timing::kFlushUnits);
  for (const uint32_t window : {91'200u, 59'659u, 156'782u, 5u * 59'659u}) {
    const std::vector<int64_t> edges = driver_like_edges(window);
    const int64_t last = edges.back() + 3 * kFlush;
    std::vector<std::pair<const char*, std::vector<int64_t>>> splits(3);
    splits[0].first = "every flush";
    for (int64_t h = kFlush; h < last; h += kFlush) splits[0].second.push_back(h);
    splits[1].first = "at random";
    std::mt19937_64 rng(window);
    for (int64_t h = 1; h < last; h += 1 + static_cast<int64_t>(rng() % (kFlush * 4))) splits[1].second.push_back(h);
    splits[2].first = "at, before and after edges";
    for (size_t i = 0; i < edges.size(); i += 1 + rng() % 300) {
      const int64_t h = edges[i] + static_cast<int64_t>(rng() % 3) - 1;
      if (splits[2].second.empty() || h > splits[2].second.back()) splits[2].second.push_back(h);
    }
    for (int64_t h = splits[2].second.back() + kFlush; h < last; h += kFlush) splits[2].second.push_back(h);
    // (A hand-over spans less than the 32 bits of its times, as the machine's do.)
    for (auto& [what, hand_overs] : splits) {
      for (size_t i = 1; i < hand_overs.size(); ++i) {
        if (hand_overs[i] - hand_overs[i - 1] > 100 * kFlush) {
          hand_overs.insert(hand_overs.begin() + static_cast<std::ptrdiff_t>(i), hand_overs[i - 1] + 100 * kFlush);
        }
      }
    }
    for (const auto& [what, hand_overs] : splits) {
      SCOPED_TRACE(std::string(what) + ", window " + std::to_string(window));
      IntegrateStage stage(window);
      test::FakeEdges source;
      Block block;
      std::vector<float> got;
      size_t next = 0;
      for (const int64_t h : hand_overs) {
        for (; next < edges.size() && edges[next] < h; ++next) {
          source.edge(edges[next]);
        }
        source.hand_over(block.edges, h);
        block.end = block.centre_end = h;
        ASSERT_FALSE(stage.flow(block));
        const BlockValues<float>& positions = block.buffer<Positions>().values;
        got.insert(got.end(), positions.begin(), positions.end());
      }
      ASSERT_GT(got.size(), static_cast<size_t>((edges.back() - edges.front()) / kStep));
      const float share = 1.0f / static_cast<float>(window);
      size_t from = 0;  // the stretches that end by a window's start add nothing to it, nor to later ones
      for (size_t w = 0; w < got.size(); ++w) {
        const int64_t s = -static_cast<int64_t>(window / 2) + static_cast<int64_t>(w) * kStep;
        while (from + 2 < edges.size() && edges[from + 1] <= s) from += 2;
        ASSERT_EQ(got[w], static_cast<float>(on_between(edges, s, s + window, from)) * share) << "window " << w;
      }
    }
  }
}

}  // namespace
}  // namespace platform
