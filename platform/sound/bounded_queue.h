// A queue between threads that holds at most a given number of items: push() waits
// while it is full, pop() while it is empty; once closed, pop() gives what is left
// and then nothing.
//
// A queue whose pusher is not to be held up (the machine's thread, handing its blocks
// to the sound chain) is made Wake::kByLooking: push() wakes no one, and a pop() that
// waits looks again every kLookEvery, until it has looked kLooks times in vain; only
// then does it sleep until a push() wakes it. A wake is a system call on the pushing
// thread, and on a virtual machine an interrupt sent to the other processor: some
// 8 us, once a block, about 3 % of a minute's render on the machine's thread
// (Machine60s in bench/speaker_bench.cpp, 28.9 against 28.0 ms). A look costs the
// popping thread alone, which waits for a block some 0.15 ms in 0.3.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

namespace platform {

template <class T>
class BoundedQueue {
 public:
  enum class Wake { kByPush, kByLooking };
  static constexpr std::chrono::microseconds kLookEvery{100};
  static constexpr int kLooks = 20;

  explicit BoundedQueue(size_t capacity, Wake wake = Wake::kByPush)
      : capacity_(capacity), woken_by_push_(wake == Wake::kByPush) {}

  void push(T item) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [this] { return items_.size() < capacity_; });
    items_.push_back(std::move(item));
    const bool wake = woken_by_push_ || asleep_;
    lock.unlock();
    if (wake) not_empty_.notify_one();
  }
  // The next item, waited for; none once the queue is closed and empty.
  std::optional<T> pop() {
    std::unique_lock lock(mutex_);
    const auto ready = [this] { return !items_.empty() || closed_; };
    if (woken_by_push_) {
      not_empty_.wait(lock, ready);
    } else {
      for (int looks = 0; !ready(); ++looks) {
        if (looks < kLooks) {
          not_empty_.wait_for(lock, kLookEvery);
          continue;
        }
        asleep_ = true;
        not_empty_.wait(lock, ready);
        asleep_ = false;
      }
    }
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    not_full_.notify_one();
    return item;
  }
  // No more items will come.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    not_empty_.notify_all();
  }

 private:
  const size_t capacity_;
  const bool woken_by_push_;
  std::mutex mutex_;
  std::condition_variable not_empty_, not_full_;
  std::deque<T> items_;
  bool closed_ = false;
  bool asleep_ = false;  // a pop() waits for a push() to wake it
};

}  // namespace platform
