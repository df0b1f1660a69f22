#include "platform/sound/pipeline.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

namespace platform {

namespace {

size_t thread_count(size_t threads, size_t stages) { return threads == 0 || threads > stages ? stages : threads; }

}  // namespace

Pipeline::Pipeline(std::vector<Stage*> stages, Mode mode, size_t threads)
    : stages_(std::move(stages)), mode_(mode), thread_count_(thread_count(threads, stages_.size())) {}

void Pipeline::ask_depth(size_t threads, size_t blocks, bool last_looks) {
  if (decided_) return;
  thread_count_ = thread_count(threads, stages_.size());
  blocks_wanted_ = std::clamp<size_t>(blocks, 1, kMostBlocks);
  last_looks_ = last_looks;
}

Pipeline::~Pipeline() { stop_threads(); }

void Pipeline::start() {
  for (Stage* s : stages_) s->start();
}

Block& Pipeline::next() {
  if (current_) return *current_;
  if (blocks_.size() < (threads_running_ ? blocks_wanted_ : 1)) {
    blocks_.push_back(std::make_unique<Block>());
    current_ = blocks_.back().get();
  } else if (!threads_running_) {
    current_ = blocks_.front().get();
  } else {
    current_ = *pool_.pop();  // (the pool is never closed)
  }
  return *current_;
}

void Pipeline::decide(Mode mode) {
  if (decided_) return;
  decided_ = true;
  // Where no thread can be had (a process limit), the work is done here.
  mode_ = mode == Mode::kThreaded && start_threads() ? Mode::kThreaded : Mode::kInline;
}

void Pipeline::send() {
  if (finished_ || !current_) return;
  decide(mode_);
  if (threads_running_) {
    queues_.front()->push(std::exchange(current_, nullptr));
  } else {
    flow_from(0, *current_);
    current_->clear();
  }
  look();
}

void Pipeline::send_last() {
  decide(Mode::kInline);
  send();
}

void Pipeline::join() {
  stop_threads();
  look();
}

void Pipeline::finish() {
  if (finished_) return;
  join();
  finished_ = true;
  if (halted_.load(std::memory_order_relaxed)) return;
  // The drains, on this thread: each stage asked until it gives nothing, what it gives
  // through the stages after it.
  Block& block = next();
  block.clear();
  for (size_t s = 0; s < stages_.size(); ++s) {
    for (;;) {
      if (halted_.load(std::memory_order_relaxed)) break;
      bool gave = false;
      try {
        gave = stages_[s]->drain(block);
      } catch (const std::bad_alloc&) {
        keep(SoundFailure{{}, true});  // (takes no storage)
      }
      if (gave) flow_from(s + 1, block);
      block.clear();
      if (!gave) break;
    }
  }
  for (Stage* s : stages_) {
    if (halted_.load(std::memory_order_relaxed)) break;
    if (StageFailure f = s->stop()) keep(std::move(*f));
  }
  look();
}

bool Pipeline::start_threads() {
  // The threads take no signals: they stay with the machine's thread, whose blocking
  // calls they interrupt and which services them.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    // The sending thread (the machine's) wakes no one: the first thread looks for its
    // blocks (BoundedQueue::Wake::kByLooking); and so, where asked, does the last.
    using Queue = BoundedQueue<Block*>;
    for (size_t g = 0; g < thread_count_; ++g) {
      const bool looks = g == 0 || (last_looks_ && g + 1 == thread_count_);
      queues_.push_back(std::make_unique<Queue>(blocks_wanted_, looks ? Queue::Wake::kByLooking : Queue::Wake::kByPush));
    }
    threads_running_ = true;
    const size_t each = stages_.size() / thread_count_, more = stages_.size() % thread_count_;
    for (size_t g = 0, first = 0; g < thread_count_; ++g) {
      const size_t end = first + each + (g >= thread_count_ - more ? 1 : 0);
      if (const int left = threads_left_for_test_.load(); left >= 0) {
        if (left == 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        threads_left_for_test_.store(left - 1);
      }
      threads_.emplace_back([this, g, first, end] { run(g, first, end); });
      first = end;
    }
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    stop_threads();
    queues_.clear();
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return true;
}

void Pipeline::stop_threads() {
  if (!threads_running_) return;
  // Each thread closes the queue of the next once it has passed its last block on, so
  // every block sent goes through before the threads end (or, halted, past them).
  queues_.front()->close();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
  threads_running_ = false;
}

void Pipeline::run(size_t group, size_t first, size_t end) {
  BoundedQueue<Block*>& in = *queues_[group];
  const bool last = group + 1 == queues_.size();
  while (std::optional<Block*> block = in.pop()) {
    for (size_t s = first; s < end && flow_one(s, **block); ++s) {
    }
    if (last) {
      (*block)->clear();
      pool_.push(*block);
    } else {
      queues_[group + 1]->push(*block);
    }
  }
  if (!last) queues_[group + 1]->close();
}

bool Pipeline::flow_one(size_t s, Block& block) {
  if (halted_.load(std::memory_order_relaxed)) [[unlikely]] return false;
  try {
    if (StageFailure f = stages_[s]->flow(block)) [[unlikely]] {
      keep(std::move(*f));
      return false;
    }
  } catch (const std::bad_alloc&) {
    keep(SoundFailure{{}, true});  // (takes no storage)
    return false;
  }
  return true;
}

void Pipeline::flow_from(size_t first, Block& block) {
  for (size_t s = first; s < stages_.size() && flow_one(s, block); ++s) {
  }
}

void Pipeline::keep(SoundFailure failure) {
  std::lock_guard lock(failure_mutex_);
  halted_.store(true, std::memory_order_relaxed);
  if (failure_) return;
  failure_ = std::move(failure);
  failed_.store(true, std::memory_order_release);
}

void Pipeline::look() {
  seen_ = failed_.load(std::memory_order_acquire);
  if (seen_ && failure_->storage) [[unlikely]] give_up();
}

void Pipeline::give_up() {
  if (given_up_) return;
  given_up_ = finished_ = true;
  halted_.store(true, std::memory_order_relaxed);
  stop_threads();
  for (Stage* s : stages_) s->give_up();
}

}  // namespace platform
