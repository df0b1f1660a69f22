// Runs the sound chain's stages (stage.h) in order over blocks (block.h), in one of
// two ways, with the same stages and the same result:
//
//   inline    each block through every stage at once, on the thread that sends it (the
//             machine's): for a sink that keeps real time, where threads do not pay,
//             or where there are none (a web page)
//   threaded  the stages shared out in order over threads of their own (one a stage
//             at most), the blocks passed from one thread to the next through
//             queues, ahead of the machine: for a sink that takes the sound as fast
//             as it comes. The threads start with the first block sent and take no
//             signals; the sending thread wakes none of them (the first looks for
//             its blocks: bounded_queue.h).
//
// The way is decided once, at the first block sent: threaded when it was asked for and
// the threads start, inline otherwise (no thread to be had, or a sound shorter than a
// block); mode() says which.
//
// The blocks come from a pool of kBlocks (or as many as ask_depth() says): the machine
// fills one while the others are on their way, and waits for one to come back when all
// are. A failure of a stage (a
// write, or a lack of storage on any thread) is kept, one value, the first; from then on
// no stage flows. The sending thread sees it at the next send() or in finish(); a
// lack of storage then gives the sound up (give_up()).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/sound/block.h"
#include "platform/sound/bounded_queue.h"
#include "platform/sound/sound_sink.h"
#include "platform/sound/stage.h"

namespace platform {

class Pipeline {
 public:
  enum class Mode { kInline, kThreaded };
  // Blocks on their way at most, the one being filled among them.
  static constexpr size_t kBlocks = 5;
  // The most that ask_depth() takes.
  static constexpr size_t kMostBlocks = 64;

  // `stages` in order; they outlive the pipeline. `mode`: the way asked for.
  // Threaded, the stages are shared out in order over `threads` threads (at most one a
  // stage; 0: one a stage), the later threads taking one more where they do not
  // divide evenly.
  Pipeline(std::vector<Stage*> stages, Mode mode, size_t threads = 0);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Every stage's start(), on this thread.
  void start();
  // Before the first block: the way asked for from here on. Later calls do nothing.
  void ask(Mode mode) {
    if (!decided_) mode_ = mode;
  }
  // Before the first block: threaded, the stages on `threads` threads (as in the
  // constructor) and `blocks` blocks on their way at most (up to kMostBlocks); with
  // `last_looks`, the last thread looks for its blocks as the first does, and the
  // thread before it wakes no one (for a last stage much quicker than the one before
  // it, the slowest). Later calls do nothing.
  void ask_depth(size_t threads, size_t blocks, bool last_looks = false);
  // The block to fill next (waited for while every block is on its way).
  Block& next();
  // The block from next(), filled, through every stage.
  void send();
  // The same for the last block: inline when no block has gone yet (a sound shorter
  // than a block), as there is nothing left to go ahead of.
  void send_last();
  // Every block sent through every stage; the threads end, and blocks sent from here
  // on flow on this thread.
  void join();
  // After the last send(): join(), then the drains and the stops. Once.
  void finish();
  // The sound cannot be completed (out of storage): the blocks on their way go through
  // no more stages, the threads end, and every stage gives up. Once; later calls, and
  // blocks sent later, do nothing.
  void give_up();
  // The failure seen so far on the sending thread, or none.
  const SoundFailure* failure() const { return seen_ ? &*failure_ : nullptr; }
  // How the stages run: the way asked for until the first block decides it, then the
  // way that runs.
  Mode mode() const { return mode_; }

  // For tests: how many threads may still start in this process (-1: as many as the
  // system gives); past them, starting one fails as under a limit on processes.
  static void limit_threads_for_test(int threads) { threads_left_for_test_ = threads; }

 private:
  // At the first block: the threads started, when asked for and they can be.
  void decide(Mode mode);
  bool start_threads();
  // The thread of the stages from `first` up to `end`, the `group`th.
  void run(size_t group, size_t first, size_t end);
  // `block` through stage `s`; false when it failed, or the chain has stopped.
  bool flow_one(size_t s, Block& block);
  // `block` through the stages from `first` on.
  void flow_from(size_t first, Block& block);
  void keep(SoundFailure failure);
  // What the sending thread sees of the failures; a lack of storage gives the sound up.
  void look();
  void stop_threads();

  const std::vector<Stage*> stages_;
  Mode mode_;
  bool decided_ = false;
  bool threads_running_ = false;
  bool finished_ = false;
  bool given_up_ = false;
  std::vector<std::unique_ptr<Block>> blocks_;
  Block* current_ = nullptr;  // being filled
  // Threaded: the blocks back from the last stage, each thread's queue, the threads.
  size_t blocks_wanted_ = kBlocks;
  bool last_looks_ = false;
  BoundedQueue<Block*> pool_{kMostBlocks};
  std::vector<std::unique_ptr<BoundedQueue<Block*>>> queues_;
  std::vector<std::thread> threads_;
  size_t thread_count_;
  // The first failure, from whichever thread; and whether the sending thread has
  // seen it.
  std::mutex failure_mutex_;
  std::optional<SoundFailure> failure_;
  std::atomic<bool> failed_ = false;
  bool seen_ = false;
  // No stage flows any more (a failure, or the sound given up).
  std::atomic<bool> halted_ = false;
  static inline std::atomic<int> threads_left_for_test_{-1};
};

}  // namespace platform
