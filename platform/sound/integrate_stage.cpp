#include "platform/sound/integrate_stage.h"

#include "platform/sound/sound_sink.h"

namespace platform {

namespace {

// The most positions a block can need, made once at its first use (a vector that grew
// by one would double, and its pages be taken in for nothing): the flushes of a block
// ahead of the machine, and the windows of the sound's end.
constexpr size_t kMostPositions =
    static_cast<size_t>(uint64_t{kFlushesPerBlock} * timing::kFlushCounts * timing::kFine / timing::kStepNum) + 8;
// The edges carried from block to block, and joined to a block's first, are those of
// a window or two: room for them is made once.
constexpr size_t kCarried = 64;

constexpr auto kStep = static_cast<int64_t>(timing::kStepNum);

}  // namespace

IntegrateStage::IntegrateStage(uint32_t window)
    : window_(window),
      start_(-static_cast<int64_t>(window / 2)),  // the window of sample 0 is centred on time 0
      share_(1.0f / static_cast<float>(window)) {
  carry_.reserve(kCarried);
  joined_.reserve(kCarried);
  carry_.push_back(kLongAgo);
}

bool IntegrateStage::flow(Block& block) {
  EdgeBuffer& edges = block.edges;
  // The last window start taken: its window ends by `end`, its centre lies before
  // `centre_end`.
  const int64_t last = std::min(block.end - window_, block.centre_end - window_ / 2 - 1);
  const size_t n = start_ > last ? 0 : static_cast<size_t>((last - start_) / kStep) + 1;
  block.positions.reserve(kMostPositions);
  block.positions.resize(n);
  float* const out = block.positions.data();
  // The speaker after the edges carried, before the block's first.
  const int64_t on_before = carry_on_ ^ static_cast<int64_t>((carry_.size() - 1) & 1);
  const int64_t first_edge = edges.count ? edges[0] : kFarFuture;
  // The windows that start before the block's first edge are taken from the edges
  // carried and those of the block that they reach (a stretch that goes on past the
  // last one's end adds the same as one that goes on for ever); the others from the
  // block's own buffer, as the machine wrote it.
  const size_t before = start_ >= first_edge ? 0 : std::min(n, static_cast<size_t>((first_edge - start_ + kStep - 1) / kStep));
  if (before > 0) {
    const int64_t until = start_ + static_cast<int64_t>(before - 1) * kStep + window_;
    joined_.assign(carry_.begin(), carry_.end());
    size_t i = 0;
    while (i < edges.count && edges[i] < until) joined_.push_back(edges[i++]);
    joined_.push_back(kFarFuture);
    size_t first = 0;
    integrate_windows<kStep>(joined_.data(), joined_.size(), carry_on_, first, start_, before, window_, share_, out);
  }
  if (n > before) {
    edges.at[edges.count] = UINT32_MAX;  // the far future: after every window of the block
    size_t first = 0;
    integrate_windows<kStep>(BufferTimes{edges.at.get(), edges.base}, edges.count + 1, on_before ^ 1, first,
                             start_ + static_cast<int64_t>(before) * kStep, n - before, window_, share_, out + before);
  }
  start_ += static_cast<int64_t>(n) * kStep;
  // What the next window needs is carried: from the last edge at or before its start.
  if (edges.count > 0 && first_edge <= start_) {
    const size_t from = first_after(BufferTimes{edges.at.get(), edges.base}, 0, edges.count, start_) - 1;
    carry_.clear();
    for (size_t i = from; i < edges.count; ++i) carry_.push_back(edges[i]);
    carry_on_ = on_before ^ 1 ^ static_cast<int64_t>(from & 1);
  } else {
    const size_t from = first_after(carry_.data(), 0, carry_.size(), start_) - 1;
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(from));
    carry_on_ ^= static_cast<int64_t>(from & 1);
    for (size_t i = 0; i < edges.count; ++i) carry_.push_back(edges[i]);
  }
  return true;
}

void IntegrateStage::drain(Block& block) {
  block.rest = true;
  block.positions.assign(kSinkRate / 100 * 2, 0.0f);
}

}  // namespace platform
