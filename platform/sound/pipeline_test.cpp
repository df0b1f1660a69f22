#include "platform/sound/pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// What the stages of a pipeline are asked, in order, each stage's own; read after the
// pipeline has finished or given up.
struct Log {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  std::vector<std::string> of(char stage) {
    std::vector<std::string> mine;
    for (const std::string& e : entries) {
      if (e[0] == stage) mine.push_back(e);
    }
    return mine;
  }
};

// The number a block carries through the stages: its flushes as sent, or the drain
// that made it (100 + the stage's drains so far).
struct Tag final : BlockBuffer {
  int number = 0;
  void clear() override { number = 0; }
};

// A stage that notes what it is asked. Its drain gives `drains` blocks; it fails its
// `fail_at`th flow (0: none), or throws std::bad_alloc there with `out_of_storage`.
class LoggingStage final : public Stage {
 public:
  LoggingStage(char name, Log& log, int drains = 0, int fail_at = 0, bool out_of_storage = false)
      : name_(1, name), log_(log), drains_(drains), fail_at_(fail_at), out_of_storage_(out_of_storage) {}
  StageFailure flow(Block& block) override {
    Tag& tag = block.buffer<Tag>();
    if (tag.number == 0) tag.number = block.flushes;
    log_.add(tag_of(std::to_string(tag.number)));
    if (++flows_ != fail_at_) return {};
    if (out_of_storage_) throw std::bad_alloc();
    return SoundFailure{tag_of(" failed")};
  }
  bool drain(Block& block) override {
    log_.add(tag_of("-drain"));
    if (drained_ == drains_) return false;
    block.buffer<Tag>().number = 100 + ++drained_;
    return true;
  }
  StageFailure stop() override {
    log_.add(tag_of("-stop"));
    return {};
  }
  void give_up() override { log_.add(tag_of("-give-up")); }

 private:
  std::string tag_of(const std::string& what) const { return std::string(name_).append(what); }
  std::string name_;
  Log& log_;
  int drains_, fail_at_;
  bool out_of_storage_;
  int flows_ = 0, drained_ = 0;
};

// The ways a pipeline runs its stages: inline, and threaded with a thread a stage,
// all on one, and shared over two (the first two stages on one, the last on the other),
// and a thread a stage asked for before the first block with more blocks on their way
// and the last thread looking for its blocks (ask_depth; 0: as made).
struct Way {
  Pipeline::Mode mode;
  size_t threads;
  const char* name;
  size_t blocks = 0;
};
constexpr Way kWays[] = {{Pipeline::Mode::kInline, 0, "inline"},
                         {Pipeline::Mode::kThreaded, 0, "a thread a stage"},
                         {Pipeline::Mode::kThreaded, 1, "one thread"},
                         {Pipeline::Mode::kThreaded, 2, "two threads"},
                         {Pipeline::Mode::kThreaded, 1, "a thread a stage asked for, 24 blocks, the last looking", 24}};

// A pipeline of `stages` the way `way` says.
std::unique_ptr<Pipeline> made(std::vector<Stage*> stages, const Way& way) {
  auto pipeline = std::make_unique<Pipeline>(std::move(stages), way.mode, way.threads);
  if (way.blocks > 0) pipeline->ask_depth(0, way.blocks, true);
  return pipeline;
}

// Blocks numbered by their flushes (1 to `count`), then the end.
void send_and_finish(Pipeline& pipeline, int count = 12) {
  for (int i = 1; i <= count; ++i) {
    pipeline.next().flushes = i;
    pipeline.send();
  }
  pipeline.finish();
}

std::vector<std::string> numbered(char stage, std::initializer_list<int> numbers) {
  std::vector<std::string> entries;
  for (const int n : numbers) {
    std::string e(1, stage);
    e.append(std::to_string(n));
    entries.push_back(e);
  }
  return entries;
}

TEST(BoundedQueue, ItemsComeOutInOrderToAPopperWokenByThePushOrLookingForThem) {
  // Either way of waking: items pushed before the pop waits, while it looks, and after
  // it has looked in vain and sleeps (it must be woken then); a full queue holds its
  // pusher until a pop; once closed, what is left, then nothing.
  using Queue = BoundedQueue<int>;
  const auto long_past_the_looks = Queue::kLookEvery * (Queue::kLooks * 3);
  for (const Queue::Wake wake : {Queue::Wake::kByPush, Queue::Wake::kByLooking}) {
    SCOPED_TRACE(wake == Queue::Wake::kByPush ? "woken by the push" : "looking");
    Queue queue(2, wake);
    std::vector<std::optional<int>> popped;
    std::atomic<size_t> count = 0;
    std::thread popper([&] {
      for (int i = 0; i < 5; ++i) {
        popped.push_back(queue.pop());
        count.store(popped.size());
      }
    });
    queue.push(1);
    std::this_thread::sleep_for(Queue::kLookEvery / 2);
    queue.push(2);
    std::this_thread::sleep_for(long_past_the_looks);
    queue.push(3);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count.load() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (count.load() < 3) {
      queue.close();  // (which wakes it)
      popper.join();
      FAIL() << "a popper asleep is not woken by the push";
    }
    queue.push(4);
    queue.push(5);
    queue.push(6);  // (waits for room while the queue holds two, unless popped)
    queue.close();
    popper.join();
    EXPECT_EQ(popped, (std::vector<std::optional<int>>{1, 2, 3, 4, 5}));
    EXPECT_EQ(queue.pop(), 6);
    EXPECT_EQ(queue.pop(), std::nullopt);
  }
}

TEST(Pipeline, EachBlockPassesEveryStageInOrderThenEachStageIsDrainedUntilItGivesNothing) {
  // Inline and threaded alike: the blocks in the order sent; then the stages drained in
  // order, each asked until it gives nothing, what it gives through the stages after
  // it; then the stops.
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    Log log;
    LoggingStage a('a', log, 2), b('b', log, 1), c('c', log);
    const std::unique_ptr<Pipeline> made_pipeline = made({&a, &b, &c}, way);
    Pipeline& pipeline = *made_pipeline;
    send_and_finish(pipeline, 3);
    EXPECT_EQ(pipeline.failure(), nullptr);
    auto want = [](char stage, std::initializer_list<int> numbers, std::vector<std::string> then) {
      std::vector<std::string> w = numbered(stage, numbers);
      w.insert(w.end(), then.begin(), then.end());
      return w;
    };
    EXPECT_EQ(log.of('a'), want('a', {1, 2, 3}, {"a-drain", "a-drain", "a-drain", "a-stop"}));
    // a's two drains flow on through b and c; then b's one.
    EXPECT_EQ(log.of('b'), want('b', {1, 2, 3, 101, 102}, {"b-drain", "b-drain", "b-stop"}));
    EXPECT_EQ(log.of('c'), want('c', {1, 2, 3, 101, 102, 101}, {"c-drain", "c-stop"}));
  }
}

TEST(Pipeline, AFailureIsKeptAsOneValueAndNothingFlowsAfterIt) {
  // The last stage fails at its fourth block, by a failure it returns or by a lack of
  // storage. Inline, or on one thread with it, the stage before it has seen those four;
  // on a thread of its own it may have gone on a little meanwhile, in order. Neither is
  // drained or stopped. A lack of storage gives every stage up, once.
  for (const bool storage : {false, true}) {
    for (const Way& way : kWays) {
      SCOPED_TRACE(std::string(way.name) + (storage ? ", out of storage" : ", failed"));
      Log log;
      LoggingStage a('a', log), b('b', log, 0, 4, storage);
      const std::unique_ptr<Pipeline> made_pipeline = made({&a, &b}, way);
      Pipeline& pipeline = *made_pipeline;
      send_and_finish(pipeline);
      pipeline.give_up();
      ASSERT_NE(pipeline.failure(), nullptr);
      EXPECT_EQ(pipeline.failure()->storage, storage);
      EXPECT_EQ(pipeline.failure()->output, storage ? "" : "b failed");
      const std::vector<std::string> b_log = log.of('b');
      EXPECT_EQ(std::vector(b_log.begin(), b_log.begin() + 4), numbered('b', {1, 2, 3, 4}));
      EXPECT_EQ(std::vector(b_log.begin() + 4, b_log.end()), std::vector<std::string>{"b-give-up"});
      std::vector<std::string> a_log = log.of('a');
      ASSERT_EQ(a_log.back(), "a-give-up");
      a_log.pop_back();
      ASSERT_GE(a_log.size(), 4u);
      ASSERT_LE(a_log.size(), 12u);
      if (way.mode == Pipeline::Mode::kInline || (way.threads == 1 && way.blocks == 0)) {
        EXPECT_EQ(a_log.size(), 4u);
      }
      for (size_t i = 0; i < a_log.size(); ++i) {
        EXPECT_EQ(a_log[i], std::string("a").append(std::to_string(i + 1))) << "in order, no drain, no stop";
      }
    }
  }
}

// A stage that counts the flows that begin once the sound is being given up. With
// `hold`, its first flow holds its block until then, and a while longer: the other
// blocks wait behind it.
class WatchedStage final : public Stage {
 public:
  WatchedStage(char name, Log& log, const std::atomic<bool>& giving_up, std::atomic<int>& after, bool hold = false)
      : name_(1, name), log_(log), giving_up_(giving_up), after_(after), hold_(hold) {}
  StageFailure flow(Block& block) override {
    if (giving_up_) ++after_;
    log_.add(tag_of(std::to_string(block.flushes)));
    if (hold_ && block.flushes == 1) {
      holding = true;
      while (!giving_up_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {};
  }
  bool drain(Block&) override {
    log_.add(tag_of("-drain"));
    return false;
  }
  StageFailure stop() override {
    log_.add(tag_of("-stop"));
    return {};
  }
  void give_up() override { log_.add(tag_of("-give-up")); }
  std::atomic<bool> holding = false;

 private:
  std::string tag_of(const std::string& what) const { return std::string(name_).append(what); }
  std::string name_;
  Log& log_;
  const std::atomic<bool>& giving_up_;
  std::atomic<int>& after_;
  bool hold_;
};

TEST(Pipeline, GivingUpCancelsTheBlocksOnTheirWayAndGivesEachStageUpOnce) {
  // Five blocks sent, the first held in the first stage (threaded) while the sound is
  // given up: no stage flows after that, neither the blocks queued behind it nor the
  // held one in the next stage; each stage gives up once, however often the pipeline is
  // given up, and nothing is drained or stopped after it. Inline, the blocks sent after
  // it flow nowhere.
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    Log log;
    std::atomic<bool> giving_up = false;
    std::atomic<int> after = 0;
    const bool threaded = way.mode == Pipeline::Mode::kThreaded;
    WatchedStage a('a', log, giving_up, after, threaded), b('b', log, giving_up, after);
    const std::unique_ptr<Pipeline> made_pipeline = made({&a, &b}, way);
    Pipeline& pipeline = *made_pipeline;
    for (int i = 1; i <= 5; ++i) {
      pipeline.next().flushes = i;
      pipeline.send();
    }
    while (threaded && !a.holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    giving_up = true;
    pipeline.give_up();
    pipeline.give_up();
    for (int i = 6; i <= 7; ++i) {
      pipeline.next().flushes = i;
      pipeline.send();
    }
    pipeline.finish();
    EXPECT_EQ(after, 0) << "flows after the sound was given up";
    const std::vector<std::string> a_log = log.of('a'), b_log = log.of('b');
    EXPECT_EQ(std::count(a_log.begin(), a_log.end(), "a-give-up"), 1);
    EXPECT_EQ(std::count(b_log.begin(), b_log.end(), "b-give-up"), 1);
    EXPECT_EQ(b_log.back(), "b-give-up") << "no drain, no stop";
    if (threaded) {
      EXPECT_EQ(a_log, (std::vector<std::string>{"a1", "a-give-up"}));
      EXPECT_EQ(b_log, (std::vector<std::string>{"b-give-up"}));
    }
  }
}

TEST(Pipeline, ThreadsThatCannotStartLeaveTheStagesInline) {
  // Threaded was asked for; no thread, or one of the two, can start. The blocks flow
  // on the sending thread, every one through every stage, and the pipeline says so.
  for (const int threads : {0, 1}) {
    SCOPED_TRACE(threads);
    Pipeline::limit_threads_for_test(threads);
    Log log;
    LoggingStage a('a', log), b('b', log);
    Pipeline pipeline({&a, &b}, Pipeline::Mode::kThreaded, 2);
    EXPECT_EQ(pipeline.mode(), Pipeline::Mode::kThreaded) << "asked for, before the first block";
    pipeline.next().flushes = 1;
    pipeline.send();
    EXPECT_EQ(log.of('b'), numbered('b', {1})) << "through at once";
    EXPECT_EQ(pipeline.mode(), Pipeline::Mode::kInline);
    send_and_finish(pipeline, 3);
    Pipeline::limit_threads_for_test(-1);
    EXPECT_EQ(pipeline.failure(), nullptr);
    EXPECT_EQ(log.of('b'), (std::vector<std::string>{"b1", "b1", "b2", "b3", "b-drain", "b-stop"}));
    EXPECT_EQ(pipeline.mode(), Pipeline::Mode::kInline);
  }
  // And where they start, the pipeline says so from the first block on.
  Log log;
  LoggingStage a('a', log), b('b', log);
  Pipeline pipeline({&a, &b}, Pipeline::Mode::kThreaded, 2);
  pipeline.next().flushes = 1;
  pipeline.send();
  EXPECT_EQ(pipeline.mode(), Pipeline::Mode::kThreaded);
  pipeline.finish();
}

TEST(Pipeline, TheDepthAskedForLetsTheSenderGoThatManyBlocksAhead) {
  // The first stage holds the first block: the sender fills and sends the others
  // meanwhile, as many as are asked to be on their way (the held one among them), and
  // waits for one to come back past them. Asked for once the first block has gone, the
  // depth stays as it was made.
  for (const bool before_first : {true, false}) {
    SCOPED_TRACE(before_first ? "asked before the first block" : "asked after it");
    Log log;
    std::atomic<bool> release = false;
    std::atomic<int> after = 0;
    WatchedStage a('a', log, release, after, true), b('b', log, release, after);
    Pipeline pipeline({&a, &b}, Pipeline::Mode::kThreaded);
    if (before_first) pipeline.ask_depth(0, 12);
    std::atomic<int> sent = 0;
    std::thread sender([&] {
      for (int i = 1; i <= 16; ++i) {
        if (i == 2) pipeline.ask_depth(0, 12);  // (too late: the first block has gone)
        pipeline.next().flushes = i;
        pipeline.send();
        ++sent;
      }
    });
    const int ahead = before_first ? 12 : static_cast<int>(Pipeline::kBlocks);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sent < ahead && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(sent, ahead) << "blocks sent while the first was held";
    release = true;
    sender.join();
    pipeline.finish();
    EXPECT_EQ(log.of('b').size(), 16u + 2u) << "every block, the drain and the stop";
  }
}

}  // namespace
}  // namespace platform
