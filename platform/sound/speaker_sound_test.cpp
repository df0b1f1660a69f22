#include "platform/sound/speaker_sound.h"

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

using test::CaptureSink;
using test::FakeEdges;

// A sink whose writes fail from the `fail_at`th on; it counts every call.
class FailingSink final : public SoundSink {
 public:
  FailingSink(int fail_at, bool paced) : fail_at_(fail_at), paced_(paced) {}
  bool write(const int16_t*, size_t) override { return ++writes < fail_at_; }
  bool finish() override {
    ++finished;
    return true;
  }
  bool paced() const override { return paced_; }
  std::string output_name() const override { return "no room"; }
  int writes = 0;
  int finished = 0;

 private:
  int fail_at_;
  bool paced_;
};

// One of the machine's timer counts, in the chain's units (a model's window is a few).
constexpr int64_t kCount = 4800;
constexpr uint32_t kWindow = 19 * kCount;
constexpr auto kTake = static_cast<int64_t>(timing::kFlushUnits);

// `flushes` flushes of a square wave of `cycle` counts (0: silence) into `sound`, then its end.
void play(SpeakerSound& sound, int flushes, int64_t cycle) {
  FakeEdges edges;
  int64_t at = 0, next = 0;
  for (int t = 0; t < flushes; ++t) {
    for (; cycle && next < at + kTake; next += cycle * kCount / 2) edges.edge(next);
    at += kTake;
    sound.flush(edges, at, at);
  }
  sound.flush(edges, at + kWindow + static_cast<int64_t>(timing::kStepNum), at);
  sound.finish();
}

TEST(SpeakerSound, TheSameStagesGiveTheSameSamplesInlineAndAheadOfTheMachine) {
  // A sink that keeps real time is served inline, a flush at a time; any other on the
  // pipeline's threads, a block of flushes at a time, also with a thread a stage and
  // more blocks on their way for a machine in segments. For no sound, less than a
  // block, and many blocks with a part left over: the same samples, and one finish.
  for (const int flushes : {0, 10, 7 * kFlushesPerBlock + 5}) {
    SCOPED_TRACE(flushes);
    std::vector<int16_t> inline_samples, ahead_samples, segments_samples;
    int inline_elsewhere = 0, ahead_elsewhere = 0;
    for (const int way : {0, 1, 2}) {
      const bool paced = way == 0;
      std::vector<int16_t>& samples = way == 0 ? inline_samples : way == 1 ? ahead_samples : segments_samples;
      auto sink = std::make_unique<CaptureSink>(samples, paced);
      CaptureSink& seen = *sink;
      SpeakerSound sound(std::move(sink), kWindow, SpeakerSound::Threads::kWheneverTheyStart);
      if (way == 2) sound.expect_segments();
      play(sound, flushes, 1193);
      EXPECT_EQ(seen.finished, 1);
      EXPECT_EQ(sound.samples_out(), samples.size());
      (paced ? inline_elsewhere : ahead_elsewhere) = seen.writes_from_elsewhere;
    }
    EXPECT_EQ(inline_elsewhere, 0) << "inline, the sink is written from the machine's thread";
    if (flushes > kFlushesPerBlock) {
      EXPECT_GT(ahead_elsewhere, 0) << "ahead, from the pipeline's last stage";
    }
    EXPECT_TRUE(inline_samples == ahead_samples);
    EXPECT_TRUE(inline_samples == segments_samples);
    // The ring-out: at least the 10 ms of rest that end the sound.
    EXPECT_GE(inline_samples.size(), static_cast<size_t>(kSinkRate / 100));
    test::expect_ends_at_rest(inline_samples);
  }
}

TEST(SpeakerSound, AFailedWriteIsKeptForTheMachinesThreadAndTheSinkIsGivenNoMore) {
  // Inline, the writes come from the machine's thread; ahead of the machine, from the
  // pipeline's last stage, one a block. Either way the failure is a value that the
  // sound keeps, the process goes on, and the sink is neither written again nor
  // finished.
  for (const bool paced : {true, false}) {
    SCOPED_TRACE(paced ? "inline" : "ahead");
    auto sink = std::make_unique<FailingSink>(3, paced);
    FailingSink& seen = *sink;
    SpeakerSound sound(std::move(sink), kWindow, SpeakerSound::Threads::kWheneverTheyStart);
    play(sound, 6 * kFlushesPerBlock, 1193);
    ASSERT_NE(sound.failure(), nullptr);
    EXPECT_EQ(sound.failure()->output, "no room");
    EXPECT_EQ(seen.writes, 3) << "no write after the one that failed";
    EXPECT_EQ(seen.finished, 0);
  }
}

// The samples of `flushes` flushes with the threads asked for wherever they start, as
// they run ahead of the machine.
std::vector<int16_t> samples_ahead(int flushes) {
  std::vector<int16_t> samples;
  auto sink = std::make_unique<CaptureSink>(samples);
  SpeakerSound sound(std::move(sink), kWindow, SpeakerSound::Threads::kWheneverTheyStart);
  play(sound, flushes, 1193);
  EXPECT_TRUE(sound.ahead());
  return samples;
}

TEST(SpeakerSound, ThreadsThatCannotStartLeaveTheSoundOnTheMachinesThreadWithTheSameSamples) {
  // Threads asked for wherever they start: none can (as under a limit on processes),
  // or one of the two. The sound says it runs on the machine's thread, and gives the
  // samples that the threads give.
  const int flushes = 3 * kFlushesPerBlock + 5;
  const std::vector<int16_t> threaded = samples_ahead(flushes);
  for (const int threads : {0, 1}) {
    SCOPED_TRACE(threads);
    Pipeline::limit_threads_for_test(threads);
    std::vector<int16_t> samples;
    auto sink = std::make_unique<CaptureSink>(samples);
    CaptureSink& seen = *sink;
    SpeakerSound sound(std::move(sink), kWindow, SpeakerSound::Threads::kWheneverTheyStart);
    play(sound, flushes, 1193);
    Pipeline::limit_threads_for_test(-1);
    EXPECT_FALSE(sound.ahead());
    EXPECT_EQ(seen.writes_from_elsewhere, 0);
    EXPECT_TRUE(samples == threaded);
  }
}

TEST(SpeakerSound, WithoutThreadsTheSoundNeverLeavesTheMachinesThread) {
  // The web page's way: no thread is tried at all.
  Pipeline::limit_threads_for_test(0);  // (one that was tried would fail the test)
  std::vector<int16_t> samples;
  auto sink = std::make_unique<CaptureSink>(samples);
  CaptureSink& seen = *sink;
  SpeakerSound sound(std::move(sink), kWindow, SpeakerSound::Threads::kNone);
  EXPECT_FALSE(sound.ahead());
  play(sound, 2 * kFlushesPerBlock, 1193);
  Pipeline::limit_threads_for_test(-1);
  EXPECT_FALSE(sound.ahead());
  EXPECT_EQ(seen.writes_from_elsewhere, 0);
  EXPECT_GT(samples.size(), size_t{kSinkRate});
}

TEST(SpeakerSound, ASoundExpectedShortStaysOnTheMachinesThreadWithTheSameSamples) {
  // Threads asked for wherever they start, and the program's guess of the length
  // before the first flush: below kThreadsPayFrom the stages stay on the machine's
  // thread; at it and above they go ahead (in half blocks below half a minute). The
  // same samples every way.
  const int flushes = 3 * kFlushesPerBlock + 5;
  const std::vector<int16_t> unguessed = samples_ahead(flushes);
  struct Case {
    double seconds;
    bool ahead;
  };
  const Case cases[] = {
      {0, false}, {SpeakerSound::kThreadsPayFrom - 0.01, false}, {SpeakerSound::kThreadsPayFrom, true}, {10, true},
      {3600, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::vector<int16_t> samples;
    auto sink = std::make_unique<CaptureSink>(samples);
    CaptureSink& seen = *sink;
    SpeakerSound sound(std::move(sink), kWindow, SpeakerSound::Threads::kWheneverTheyStart);
    sound.expect(c.seconds);
    play(sound, flushes, 1193);
    EXPECT_EQ(sound.ahead(), c.ahead);
    EXPECT_EQ(seen.writes_from_elsewhere > 0, c.ahead);
    EXPECT_TRUE(samples == unguessed);
  }
}

}  // namespace
}  // namespace platform
