#include "platform/sound/integrate_stage.h"

#include "platform/sound/sound_sink.h"
#include "platform/sound/wide_vectors.h"

#include <stdexcept>

namespace platform {

namespace {

// The edges carried from block to block, and joined to a block's first, are those of
// a window or two: room for them is made once.
constexpr size_t kCarried = 64;

constexpr auto kStep = static_cast<int64_t>(timing::kStepNum);

// See stretch_overlaps and gather_stretches: loops that the compiler turns into vector
// code, for the processors that every build runs on and (below) for wider vectors.
[[gnu::always_inline]] inline bool overlaps(const int32_t* __restrict a, const int32_t* __restrict b, size_t n,
                                            int32_t window, int32_t windows, uint32_t* __restrict lo,
                                            int32_t* __restrict on0, int32_t* __restrict on1, int32_t* __restrict on2) {
  constexpr auto step = static_cast<int32_t>(timing::kStepNum);
  int32_t more = 0;
  for (size_t j = 0; j < n; ++j) {
    // The first window that ends after a[j]: (a[j] - window) / step + 1, or 0.
    const auto l = static_cast<uint32_t>(std::max(a[j] - window, -step) + step) / static_cast<uint32_t>(step);
    const auto s = static_cast<int32_t>(l) * step;  // its start
    on0[j] = std::max(std::min(b[j], s + window) - std::max(a[j], s), 0);
    on1[j] = std::max(std::min(b[j], s + step + window) - std::max(a[j], s + step), 0);
    on2[j] = std::max(std::min(b[j], s + 2 * step + window) - std::max(a[j], s + 2 * step), 0);
    lo[j] = l;
    more |= static_cast<int32_t>(l) + 3 < windows && s + 3 * step < b[j];
  }
  return more != 0;
}

[[gnu::always_inline]] inline void gather(const uint32_t* __restrict at, size_t n, int64_t offset, int64_t lowest,
                                          int64_t highest, int32_t* __restrict a, int32_t* __restrict b) {
  for (size_t j = 0; j < n; ++j) {
    a[j] = static_cast<int32_t>(std::clamp(int64_t{at[2 * j]} + offset, lowest, highest));
    b[j] = static_cast<int32_t>(std::clamp(int64_t{at[2 * j + 1]} + offset, lowest, highest));
  }
}

#if TAPESCAN_WIDE_VECTORS
// The same for processors with 256-bit vectors, where they take less time
// (Integrate60s in bench/speaker_bench.cpp, on processors with them and without).
TAPESCAN_WIDE bool overlaps_wide(const int32_t* a, const int32_t* b, size_t n, int32_t window, int32_t windows,
                                 uint32_t* lo, int32_t* on0, int32_t* on1, int32_t* on2) {
  return overlaps(a, b, n, window, windows, lo, on0, on1, on2);
}
TAPESCAN_WIDE void gather_wide(const uint32_t* at, size_t n, int64_t offset, int64_t lowest, int64_t highest,
                               int32_t* a, int32_t* b) {
  gather(at, n, offset, lowest, highest, a, b);
}
#endif

}  // namespace

bool stretch_overlaps(const int32_t* a, const int32_t* b, size_t n, int32_t window, int32_t windows, uint32_t* lo,
                      int32_t* on0, int32_t* on1, int32_t* on2) {
#if TAPESCAN_WIDE_VECTORS
  if (wide_vectors) return overlaps_wide(a, b, n, window, windows, lo, on0, on1, on2);
#endif
  return overlaps(a, b, n, window, windows, lo, on0, on1, on2);
}

bool stretch_overlaps_plain(const int32_t* a, const int32_t* b, size_t n, int32_t window, int32_t windows,
                            uint32_t* lo, int32_t* on0, int32_t* on1, int32_t* on2) {
  return overlaps(a, b, n, window, windows, lo, on0, on1, on2);
}

void gather_stretches(const uint32_t* at, size_t n, int64_t offset, int64_t lowest, int64_t highest, int32_t* a,
                      int32_t* b) {
#if TAPESCAN_WIDE_VECTORS
  if (wide_vectors) return gather_wide(at, n, offset, lowest, highest, a, b);
#endif
  gather(at, n, offset, lowest, highest, a, b);
}

IntegrateStage::IntegrateStage(uint32_t window)
    : window_(window),
      start_(-static_cast<int64_t>(window / 2)),  // the window of sample 0 is centred on time 0
      share_(1.0f / static_cast<float>(window)) {
  if (window_ > kMostWindow) throw std::invalid_argument("an integration window wider than the sound chain takes");
  carry_.reserve(kCarried);
  joined_.reserve(kCarried);
  carry_.push_back(kLongAgo);
}

StageFailure IntegrateStage::flow(Block& block) {
  Positions& made = block.buffer<Positions>();
  BlockValues<float>& positions = made.values;
  if (at_rest_) [[unlikely]] {
    positions.assign(kSinkRate / 100 * 2, 0.0f);
    return {};
  }
  EdgeBuffer& edges = block.edges;
  const BufferTimes times{edges.at.get(), edges.base};
  // The windows taken by bounds `end` and `centre_end`: the last one's window ends by
  // `end`, its centre lies before `centre_end`.
  const auto windows_by = [this](int64_t end, int64_t centre_end) -> size_t {
    const int64_t last = std::min(end - window_, centre_end - window_ / 2 - 1);
    return start_ > last ? 0 : static_cast<size_t>((last - start_) / kStep) + 1;
  };
  const size_t n = windows_by(block.end, block.centre_end);
  positions.resize(n);
  float* const out = positions.data();
  // Where each piece's windows end, by the same reckoning from its own bounds.
  for (const Block::Piece& piece : block.pieces) made.pieces.push_back(std::min(n, windows_by(piece.end, piece.centre_end)));
  // The speaker after the edges carried, before the block's first.
  const int64_t on_before = carry_on_ ^ static_cast<int64_t>((carry_.size() - 1) & 1);
  const int64_t first_edge = edges.count ? times[0] : kFarFuture;
  // The windows that start before the block's first edge are taken from the edges
  // carried and those of the block that they reach (a stretch that goes on past the
  // last one's end adds the same as one that goes on for ever); the others from the
  // block's own buffer, as the machine wrote it.
  const size_t before =
      start_ >= first_edge ? 0 : std::min(n, static_cast<size_t>((first_edge - start_ + kStep - 1) / kStep));
  if (before > 0) {
    const int64_t until = start_ + static_cast<int64_t>(before - 1) * kStep + window_;
    joined_.assign(carry_.begin(), carry_.end());
    size_t i = 0;
    while (i < edges.count && times[i] < until) joined_.push_back(times[i++]);
    joined_.push_back(kFarFuture);
    size_t first = 0;
    integrate_windows(joined_.data(), joined_.size(), carry_on_, first, start_, before, window_, share_, out);
  }
  if (n > before) {
    edges.at[edges.count] = UINT32_MAX;  // the far future: after every window of the block
    size_t first = 0;
    integrate_windows(times, edges.count + 1, on_before ^ 1, first,
                      start_ + static_cast<int64_t>(before) * kStep, n - before, window_, share_, out + before);
  }
  start_ += static_cast<int64_t>(n) * kStep;
  // What the next window needs is carried: from the last edge at or before its start.
  if (edges.count > 0 && first_edge <= start_) {
    const size_t from = first_after(times, 0, edges.count, start_) - 1;
    carry_.clear();
    for (size_t i = from; i < edges.count; ++i) carry_.push_back(times[i]);
    carry_on_ = on_before ^ 1 ^ static_cast<int64_t>(from & 1);
  } else {
    const size_t from = first_after(carry_.data(), 0, carry_.size(), start_) - 1;
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(from));
    carry_on_ ^= static_cast<int64_t>(from & 1);
    for (size_t i = 0; i < edges.count; ++i) carry_.push_back(times[i]);
  }
  return {};
}

}  // namespace platform
