// Runs the sound chain's stages (stage.h) in order over blocks (block.h), in one of
// two ways, with the same stages and the same result:
//
//   inline    each block through every stage at once, on the thread that sends it (the
//             machine's): for a sink that keeps real time, or where no thread can be
//             had, or where there are none (a web page)
//   threaded  the stages shared out in order over threads of their own (one a stage
//             at most), the blocks passed from one thread to the next through
//             queues, ahead of the machine: for a sink that takes the sound as fast
//             as it comes. The threads start with the first block sent
//             and take no signals; where they cannot be had, the stages run inline.
//
// The blocks come from a pool of kBlocks: the machine fills one while the others are
// on their way, and waits for one to come back when all are. A stage that fails (a
// write) is kept as a SoundFailure; from then on no stage is given any more. The
// failure is seen on the sending thread at the next send() or in finish(). A lack of
// storage (std::bad_alloc) on a stage's thread is kept the same way, as a failure of
// storage; inline, it goes to the caller as any other.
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

  // `stages` in order; they outlive the pipeline.
  // Threaded, the stages are shared out in order over `threads` threads (at most one a
  // stage; 0: one a stage), the earlier threads taking one more where they do not
  // divide evenly.
  Pipeline(std::vector<Stage*> stages, Mode mode, size_t threads = 0);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // Every stage's start(), on this thread.
  void start();
  // The block to fill next (waited for while every block is on its way).
  Block& next();
  // The block from next(), filled, through every stage.
  void send();
  // The same for the last block: inline when no thread has started yet (a sound
  // shorter than a block), as there is nothing left to go ahead of.
  void send_last();
  // After the last send(): every block through, then the drains and the stops. Once.
  void finish();
  // The sound cannot be completed (out of storage): the threads end with the blocks
  // on their way undone, and every stage gives up. Once; later calls do nothing.
  void give_up();
  // The failure seen so far on the sending thread, or none.
  const SoundFailure* failure() const { return seen_ ? &*failure_ : nullptr; }

 private:
  bool start_threads();
  // The thread of the stages from `first` up to `end`, the `group`th.
  void run(size_t group, size_t first, size_t end);
  // `block` through the stages from `first` on; false when one failed.
  bool flow_from(size_t first, Block& block);
  void note_failure(const Stage& stage);
  void note_lack_of_storage();
  void stop_threads();
  static void reset(Block& block);

  const std::vector<Stage*> stages_;
  Mode mode_;
  bool threads_running_ = false;
  bool finished_ = false;
  bool given_up_ = false;
  std::vector<std::unique_ptr<Block>> blocks_;
  Block* current_ = nullptr;  // being filled
  // Threaded: the blocks back from the last stage, each thread's queue, the threads.
  BoundedQueue<Block*> pool_{kBlocks};
  std::vector<std::unique_ptr<BoundedQueue<Block*>>> queues_;
  std::vector<std::thread> threads_;
  size_t thread_count_;
  // The first failure, from whichever thread; and whether the sending thread has
  // seen it.
  std::mutex failure_mutex_;
  std::optional<SoundFailure> failure_;
  std::atomic<bool> failed_ = false;
  bool seen_ = false;
};

}  // namespace platform
