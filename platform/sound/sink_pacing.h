// The pacing shared by the sinks that keep real time: how far sound may be queued
// ahead of what has been heard, a wait that keeps servicing signals, and the pace of
// the host clock for a sink that plays nothing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include <time.h>

#include "platform/host/process.h"

namespace platform::pacing {

using Clock = std::chrono::steady_clock;

// The host clock's pace: at most this much sound is taken ahead of what would have
// been heard; once it is, the sink sleeps until only kRefillSeconds are left (a margin
// for a late wake-up). The sound device's lead follows from its buffer
// (device_sink.cpp).
inline constexpr double kLeadSeconds = 0.1;
inline constexpr double kRefillSeconds = 0.075;

// Sleeps for `d`, in one piece: a signal ends the sleep early (the handlers are set
// without SA_RESTART), is serviced, and the sleep goes on for what is left.
inline void wait_for(std::chrono::duration<double> d) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  for (;;) {
    poll_signals();
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    ::nanosleep(&ts, nullptr);
  }
}

// Takes samples as a device would, in real time from the first one: returns when
// what has been taken is at most kLeadSeconds ahead of the host clock.
class HostClockPace {
 public:
  void take(size_t count, int rate) {
    if (taken_ == 0) start_ = Clock::now();
    taken_ += count;
    const double ahead = static_cast<double>(taken_) / rate -
                         std::chrono::duration<double>(Clock::now() - start_).count();
    // Once the lead is full, one sleep until only kRefillSeconds are left.
    if (ahead > kLeadSeconds) wait_for(std::chrono::duration<double>(ahead - kRefillSeconds));
  }

 private:
  Clock::time_point start_;
  uint64_t taken_ = 0;
};

}  // namespace platform::pacing
