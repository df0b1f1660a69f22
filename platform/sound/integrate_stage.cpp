#include "platform/sound/integrate_stage.h"

#include "platform/sound/sound_sink.h"

namespace platform {

namespace {

// The most positions a block can need, made once at its first use (a vector that grew
// by one would double, and its pages be taken in for nothing): the flushes of a block
// ahead of the machine, and the windows of the sound's end.
constexpr size_t kMostPositions =
    static_cast<size_t>(uint64_t{kFlushesPerBlock} * timing::kFlushCounts * timing::kFine / timing::kStepNum) + 8;

}  // namespace

IntegrateStage::IntegrateStage(uint32_t window)
    : window_(window),
      start_(-static_cast<int64_t>(window / 2)),  // the window of sample 0 is centred on time 0
      share_(1.0f / static_cast<float>(window)) {}

bool IntegrateStage::flow(Block& block) {
  record_.append(block.edges.at.get(), block.edges.count, block.edges.base);
  // The last window start taken: its window ends by `end`, its centre lies before
  // `centre_end`.
  const int64_t last = std::min(block.end - window_, block.centre_end - window_ / 2 - 1);
  constexpr auto step = static_cast<int64_t>(timing::kStepNum);
  const size_t n = start_ > last ? 0 : static_cast<size_t>((last - start_) / step) + 1;
  block.positions.reserve(kMostPositions);
  block.positions.resize(n);
  const int64_t* const times = record_.times();  // ends with an entry in the far future
  size_t first = 0;
  integrate_windows<step>(times, record_.count() + 1, record_.on_from(0), first, start_, n, window_, share_, block.positions.data());
  start_ += static_cast<int64_t>(n) * step;
  record_.forget(at_or_before(times, start_));  // what the next window needs is kept
  return true;
}

void IntegrateStage::drain(Block& block) {
  block.rest = true;
  block.positions.assign(kSinkRate / 100 * 2, 0.0f);
}

size_t IntegrateStage::at_or_before(const int64_t* times, int64_t x) const {
  // The record ends with an entry in the far future, after every x.
  return static_cast<size_t>(std::upper_bound(times, times + record_.count() + 1, x) - times) - 1;
}

}  // namespace platform
