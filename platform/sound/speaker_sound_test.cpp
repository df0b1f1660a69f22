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
  std::string failure_report() const override { return "no room"; }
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
  // pipeline's threads, a block of flushes at a time. For no sound, less than a block,
  // and many blocks with a part left over: the same samples, and one finish.
  for (const int flushes : {0, 10, 7 * kFlushesPerBlock + 5}) {
    SCOPED_TRACE(flushes);
    std::vector<int16_t> inline_samples, ahead_samples;
    int inline_elsewhere = 0, ahead_elsewhere = 0;
    for (const bool paced : {true, false}) {
      auto sink = std::make_unique<CaptureSink>(paced ? inline_samples : ahead_samples, paced);
      CaptureSink& seen = *sink;
      SpeakerSound sound(std::move(sink), kWindow, SpeakerSound::Threads::kWheneverTheyStart);
      play(sound, flushes, 1193);
      EXPECT_EQ(seen.finished, 1);
      EXPECT_EQ(sound.samples_out(), (paced ? inline_samples : ahead_samples).size());
      (paced ? inline_elsewhere : ahead_elsewhere) = seen.writes_from_elsewhere;
    }
    EXPECT_EQ(inline_elsewhere, 0) << "inline, the sink is written from the machine's thread";
    if (flushes > kFlushesPerBlock) {
      EXPECT_GT(ahead_elsewhere, 0) << "ahead, from the pipeline's last stage";
    }
    EXPECT_TRUE(inline_samples == ahead_samples);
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
    EXPECT_EQ(sound.failure()->report, "no room");
    EXPECT_EQ(seen.writes, 3) << "no write after the one that failed";
    EXPECT_EQ(seen.finished, 0);
  }
}

// A stage that notes what it is asked, in `log`, shared by the stages of a pipeline.
class LoggingStage final : public Stage {
 public:
  LoggingStage(char name, std::vector<std::string>& log, int ring = 0, int fail_at = 0)
      : name_(name), log_(log), ring_(ring), fail_at_(fail_at) {}
  bool flow(Block& block) override {
    log_.push_back(tag(block.rest ? "r" : std::to_string(block.flushes)));
    if (block.rest && ring_ > 0) --ring_;
    return ++flows_ != fail_at_;
  }
  void drain(Block&) override { log_.push_back(tag("-drain")); }
  bool ringing() const override { return ring_ > 0; }
  bool stop() override {
    log_.push_back(tag("-stop"));
    return true;
  }
  std::string failure_report() const override { return tag(" failed"); }

 private:
  std::string tag(const std::string& what) const {
    std::string s;
    s.push_back(name_);
    s.append(what);
    return s;
  }
  char name_;
  std::vector<std::string>& log_;
  int ring_;
  int fail_at_;
  int flows_ = 0;
};

// A first stage whose drain is the input at rest.
class RestingStage final : public Stage {
 public:
  bool flow(Block&) override { return true; }
  void drain(Block& block) override { block.rest = true; }
};

// The ways a pipeline runs its stages: inline, and threaded with a thread a stage,
// all on one, and shared over two (the first two stages on one, the last on the other).
struct Way {
  Pipeline::Mode mode;
  size_t threads;
};
constexpr Way kWays[] = {
    {Pipeline::Mode::kInline, 0}, {Pipeline::Mode::kThreaded, 0}, {Pipeline::Mode::kThreaded, 1},
    {Pipeline::Mode::kThreaded, 2}};

// Twelve blocks, numbered by their flushes (1 to 12), then the end.
void send_and_finish(Pipeline& pipeline) {
  for (int i = 1; i <= 12; ++i) {
    pipeline.next().flushes = i;
    pipeline.send();
  }
  pipeline.finish();
}

TEST(Pipeline, EachBlockPassesEveryStageInOrderThenTheDrainsAndTheStops) {
  // Inline and threaded alike: the blocks in the order sent; while a later stage
  // rings, the first stage's rest through the others; then each later stage's drain
  // once, and the stops. (Threaded, the stages' logs interleave: each stage's own
  // order is what counts, and the log is read after finish().)
  for (const auto [mode, threads] : kWays) {
    SCOPED_TRACE(threads);
    std::vector<std::string> a_log, b_log;
    RestingStage first;
    LoggingStage a('a', a_log), b('b', b_log, 2);
    Pipeline pipeline({&first, &a, &b}, mode, threads);
    send_and_finish(pipeline);
    EXPECT_EQ(pipeline.failure(), nullptr);
    std::vector<std::string> want_a, want_b;
    for (int i = 1; i <= 12; ++i) {
      for (auto* w : {&want_a, &want_b}) {
        std::string entry = w == &want_a ? "a" : "b";
        entry += std::to_string(i);
        w->push_back(entry);
      }
    }
    for (auto* w : {&want_a, &want_b}) w->insert(w->end(), 2, w == &want_a ? "ar" : "br");
    want_a.insert(want_a.end(), {"a-drain", "a-stop"});
    want_b.insert(want_b.end(), {"b0", "b-drain", "b-stop"});  // a's drain flows on to b
    EXPECT_EQ(a_log, want_a);
    EXPECT_EQ(b_log, want_b);
  }
}

TEST(Pipeline, AFailedStageIsKeptAndNothingFlowsAfterIt) {
  // The last stage fails at its fourth block. Inline, or on one thread with it, the
  // stage before it has seen those four; on a thread of its own it may have gone on a
  // little meanwhile, in order. Neither is
  // drained or stopped, and the failure is the last stage's.
  for (const auto [mode, threads] : kWays) {
    SCOPED_TRACE(threads);
    std::vector<std::string> a_log, b_log;
    RestingStage first;
    LoggingStage a('a', a_log), b('b', b_log, 0, 4);
    Pipeline pipeline({&first, &a, &b}, mode, threads);
    send_and_finish(pipeline);
    ASSERT_NE(pipeline.failure(), nullptr);
    EXPECT_EQ(pipeline.failure()->report, "b failed");
    EXPECT_EQ(b_log, (std::vector<std::string>{"b1", "b2", "b3", "b4"}));
    ASSERT_GE(a_log.size(), 4u);
    ASSERT_LE(a_log.size(), 12u);
    if (mode == Pipeline::Mode::kInline || threads == 1) {
      EXPECT_EQ(a_log.size(), 4u);
    }
    for (size_t i = 0; i < a_log.size(); ++i) {
      std::string want = "a";
      want += std::to_string(i + 1);
      EXPECT_EQ(a_log[i], want) << "in order, no drain, no stop";
    }
  }
}

}  // namespace
}  // namespace platform
