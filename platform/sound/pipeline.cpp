#include "platform/sound/pipeline.h"

#include <pthread.h>
#include <signal.h>

#include <new>
#include <system_error>
#include <utility>

namespace platform {

Pipeline::Pipeline(std::vector<Stage*> stages, Mode mode, size_t threads)
    : stages_(std::move(stages)),
      mode_(mode),
      thread_count_(threads == 0 || threads > stages_.size() ? stages_.size() : threads) {}

Pipeline::~Pipeline() { stop_threads(); }

void Pipeline::start() {
  for (Stage* s : stages_) s->start();
}

Block& Pipeline::next() {
  if (current_) return *current_;
  if (blocks_.size() < (threads_running_ ? kBlocks : 1)) {
    blocks_.push_back(std::make_unique<Block>());
    current_ = blocks_.back().get();
  } else if (!threads_running_) {
    current_ = blocks_.front().get();
  } else {
    current_ = *pool_.pop();  // (the pool is never closed)
  }
  return *current_;
}

void Pipeline::send() {
  if (finished_ || !current_) return;
  if (mode_ == Mode::kThreaded && !threads_running_ && !start_threads()) {
    mode_ = Mode::kInline;  // no thread to be had (a process limit): the work is done here
  }
  if (threads_running_) {
    queues_.front()->push(std::exchange(current_, nullptr));
  } else {
    if (!failed_.load(std::memory_order_relaxed)) flow_from(0, *current_);
    reset(*current_);
  }
  seen_ = failed_.load(std::memory_order_acquire);
}

void Pipeline::send_last() {
  if (!threads_running_) mode_ = Mode::kInline;
  send();
}

void Pipeline::finish() {
  if (finished_) return;
  finished_ = true;
  stop_threads();
  seen_ = failed_.load(std::memory_order_acquire);
  if (seen_) return;
  // The drains, on this thread: the first stage's rest through every stage while a
  // later one rings, then what each later stage holds through those after it.
  Block& block = next();
  reset(block);
  const auto ringing = [this] {
    for (size_t s = 1; s < stages_.size(); ++s) {
      if (stages_[s]->ringing()) return true;
    }
    return false;
  };
  while (ringing()) {
    stages_.front()->drain(block);
    const bool flowed = flow_from(1, block);
    reset(block);
    if (!flowed) break;
  }
  for (size_t s = 1; s < stages_.size() && !failed_; ++s) {
    stages_[s]->drain(block);
    flow_from(s + 1, block);
    reset(block);
  }
  for (Stage* s : stages_) {
    if (failed_) break;
    if (!s->stop()) note_failure(*s);
  }
  seen_ = failed_.load(std::memory_order_acquire);
}

bool Pipeline::start_threads() {
  // The threads take no signals: they stay with the machine's thread, whose blocking
  // calls they interrupt and which services them.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  try {
    for (size_t g = 0; g < thread_count_; ++g) queues_.push_back(std::make_unique<BoundedQueue<Block*>>(kBlocks));
    threads_running_ = true;
    const size_t each = stages_.size() / thread_count_, more = stages_.size() % thread_count_;
    for (size_t g = 0, first = 0; g < thread_count_; ++g) {
      const size_t end = first + each + (g < more ? 1 : 0);
      threads_.emplace_back([this, g, first, end] { run(g, first, end); });
      first = end;
    }
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    stop_threads();
    queues_.clear();
    threads_running_ = false;
    return false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return true;
}

void Pipeline::stop_threads() {
  if (!threads_running_) return;
  // Each stage closes the queue of the next once it has passed its last block on, so
  // every block sent goes through before the threads end.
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
    try {
      for (size_t s = first; s < end && !failed_.load(std::memory_order_relaxed); ++s) {
        if (!stages_[s]->flow(**block)) [[unlikely]] note_failure(*stages_[s]);
      }
    } catch (const std::bad_alloc&) {
      note_lack_of_storage();
    }
    if (last) {
      reset(**block);
      pool_.push(*block);
    } else {
      queues_[group + 1]->push(*block);
    }
  }
  if (!last) queues_[group + 1]->close();
}

bool Pipeline::flow_from(size_t first, Block& block) {
  for (size_t s = first; s < stages_.size(); ++s) {
    if (!stages_[s]->flow(block)) [[unlikely]] {
      note_failure(*stages_[s]);
      return false;
    }
  }
  return true;
}

void Pipeline::note_failure(const Stage& stage) {
  std::lock_guard lock(failure_mutex_);
  if (failure_) return;
  failure_ = SoundFailure{stage.failure_report()};
  failed_.store(true, std::memory_order_release);
}

void Pipeline::note_lack_of_storage() {
  std::lock_guard lock(failure_mutex_);
  if (failure_) return;
  failure_ = SoundFailure{{}, true};  // (takes no storage)
  failed_.store(true, std::memory_order_release);
}

void Pipeline::give_up() {
  if (given_up_) return;
  given_up_ = finished_ = true;
  stop_threads();
  for (Stage* s : stages_) s->give_up();
}

void Pipeline::reset(Block& block) {
  block.flushes = 0;
  block.rest = false;
  block.positions.clear();
  block.resampled.clear();
  block.sizes.clear();
  block.samples.clear();
}

}  // namespace platform
