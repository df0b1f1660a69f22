// The pacing shared by the sinks that keep real time: how far sound may be queued
// ahead of what has been heard, a wait that keeps servicing signals, and the pace of
// the host clock for a sink that plays nothing.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/dos/process.h"

namespace platform::pacing {

using Clock = std::chrono::steady_clock;

// At most this much sound is queued ahead of what has been heard.
inline constexpr double kLeadSeconds = 0.1;

// Sleeps in short pieces so that a signal is serviced within a few milliseconds.
inline void wait_for(std::chrono::duration<double> d) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  for (;;) {
    poll_signals();
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(5)));
  }
}

// Takes samples as a device would, in real time from the first one: returns when
// what has been taken is at most kLeadSeconds ahead of the host clock.
class HostClockPace {
 public:
  void take(size_t count, int rate = 48000) {
    if (taken_ == 0) start_ = Clock::now();
    taken_ += count;
    const double ahead = static_cast<double>(taken_) / rate -
                         std::chrono::duration<double>(Clock::now() - start_).count();
    if (ahead > kLeadSeconds) wait_for(std::chrono::duration<double>(ahead - kLeadSeconds));
  }

 private:
  Clock::time_point start_;
  uint64_t taken_ = 0;
};

}  // namespace platform::pacing
