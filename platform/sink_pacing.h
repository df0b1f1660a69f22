// The pacing shared by the sinks that keep real time: how far sound may be queued
// ahead of what has been heard, and a wait that keeps servicing signals.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/process.h"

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

}  // namespace platform::pacing
