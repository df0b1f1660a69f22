// The first stage: the speaker's position as the sound chain samples it, kRenderHz
// times a second, the exact share of "on" time in a window centred on each sample,
// integrated from the machine's edges.
//
// The window is chosen for the machine: one cycle of PC_SOUND.HOLD_LEVEL takes the
// pulse carrier out where it lies above the audio band (a steady carrier integrates
// to its duty exactly, whatever its phase, and what is left near its harmonics is weak
// by the window's zeros); one sample period keeps a carrier that lies in the band.
//
// Times are in the sound chain's units (sound_time.h). The windows must be at most
// kMostWindow wide (a model's is one pattern cycle or one sample period).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "platform/sound/sound_buffers.h"
#include "platform/sound/stage.h"
#include "platform/sound/sound_time.h"

namespace platform {

class IntegrateStage final : public Stage {
 public:
  // `window`: the integration window in fine units (even, so that its start lies on a
  // whole unit).
  explicit IntegrateStage(uint32_t window);

  // The block's edges to the positions (Positions) of the windows that end by its
  // `end` and whose centres lie before its `centre_end`, read from the block's buffer
  // as the machine wrote it; the few edges that a later window still needs are carried
  // on. After at_rest(): 10 ms of positions 0, whatever the block holds.
  StageFailure flow(Block& block) override;
  // From here on the speaker is at rest: the sound has ended, and what follows is its
  // ring-out (SpeakerSound::finish).
  void at_rest() { at_rest_ = true; }

 private:
  bool at_rest_ = false;
  int64_t window_;
  int64_t start_;  // the next position's window starts here
  float share_;    // one unit of on-time as a share of the window
  // The edges before the next block's that a window still to come needs: the last at
  // or before its start and all after it, oldest first; the speaker is on after
  // carry_[0] when carry_on_ is 1. (At first: off since long ago.)
  std::vector<int64_t> carry_;
  int64_t carry_on_ = 0;
  // For the windows of a block that start before its first edge: the edges carried
  // and those of the block that they reach.
  std::vector<int64_t> joined_;
};

// Before any edge the speaker has been off since long before power-on; a reader of
// edges finds one in the far future after the last, so that a search needs no bound.
inline constexpr int64_t kLongAgo = -(int64_t{1} << 60);
inline constexpr int64_t kFarFuture = int64_t{1} << 62;

// The edges of a buffer as times (edge_buffer.h): edge i at base + at[i].
struct BufferTimes {
  const uint32_t* at;
  int64_t base;
  int64_t operator[](size_t i) const { return base + at[i]; }
};

// The first of the entries from `lo` up to `hi` whose time is after `x` (`hi` if none).
template <class Times>
size_t first_after(const Times& at, size_t lo, size_t hi, int64_t x) {
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (at[mid] <= x) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

// For `n` stretches of "on" from a[j] until b[j] (times from the first window's start,
// the windows one every timing::kStepNum units, `window` wide, `windows` of them):
// the first window that each meets, into lo[j], and its overlaps with that window and
// the next two, into on0[j], on1[j], on2[j]. True when some stretch meets a window
// after those three. The times lie between -1 and the last window's end + 1, and
// `window` is at most kMostWindow.
bool stretch_overlaps(const int32_t* a, const int32_t* b, size_t n, int32_t window, int32_t windows, uint32_t* lo,
                      int32_t* on0, int32_t* on1, int32_t* on2);
// The same without the processor's wider vectors (what stretch_overlaps does where it
// has none).
bool stretch_overlaps_plain(const int32_t* a, const int32_t* b, size_t n, int32_t window, int32_t windows,
                            uint32_t* lo, int32_t* on0, int32_t* on1, int32_t* on2);

// The stretches of "on" of `n` pairs of 32-bit times from `at` (edge 2j on, 2j + 1
// off), each time plus `offset`, clamped to [lowest, highest]: into a[j], b[j].
void gather_stretches(const uint32_t* at, size_t n, int64_t offset, int64_t lowest, int64_t highest, int32_t* a,
                      int32_t* b);

// The widest window integrate_windows takes: times in a chunk of windows fit 32 bits.
inline constexpr int64_t kMostWindow = int64_t{1} << 29;

// The on-time in each of `count` windows of `window` units, the first from `start`
// and one every timing::kStepNum, as a share of the window (on-time times `share`), into `out`:
// from `entries` edge times `at` in order (an array of them, or BufferTimes), the
// last in the far future, after every window's end; the speaker changes at each, and
// is on after entry i when i is even and `on_from_0` is 1, or i is odd and it is 0.
// `first` is an entry at or before the first window's start, and moves on with the
// windows.
template <class Times>
void integrate_windows(const Times& at, size_t entries, int64_t on_from_0, size_t& first, int64_t start, size_t count,
                       int64_t window, float share, float* out) {
  constexpr auto step = static_cast<int64_t>(timing::kStepNum);
  const auto first_on = static_cast<size_t>(on_from_0);
  // The entry after which the speaker is on, at or after entry i.
  const auto on_entry = [first_on](size_t i) { return i + (((i ^ first_on) & 1) ^ 1); };
  // A chunk of windows at a time: each stretch of "on" adds its overlap to the few
  // windows of the chunk that it meets, so the work goes by the stretches rather than
  // by two look-ups in the edges for every window. The sums are whole units: exact.
  constexpr size_t kChunk = 1024;
  int32_t on[kChunk + 3];  // (and room for the three windows past the chunk's last)
  // The stretches are taken in batches: their times from the chunk's first start in
  // 32 bits, clamped to the chunk's windows (which leaves their overlaps as they are);
  // then the first window each meets and the overlaps with it and the next two, over
  // the whole batch at once (stretch_overlaps); then those added to the windows.
  constexpr size_t kBatch = 256;
  int32_t a[kBatch], b[kBatch], on0[kBatch], on1[kBatch], on2[kBatch];
  uint32_t lo[kBatch];
  const auto w = static_cast<int32_t>(window);
  for (size_t done = 0; done < count; done += kChunk) {
    const size_t k = std::min(kChunk, count - done);
    const int64_t from = start + static_cast<int64_t>(done) * step;          // the chunk's first start
    const int64_t until = from + static_cast<int64_t>(k - 1) * step + window;  // and last end
    std::fill_n(on, k + 3, 0);
    // The entry at or before the first start (the record ends in the far future), and
    // the stretches of "on" from the one it begins or lies before to the first that
    // begins at or after the chunk's end.
    first = first_after(at, first, entries, from) - 1;
    const size_t begin = on_entry(first);
    const size_t end = on_entry(first_after(at, begin, entries, until - 1));
    const int64_t lowest = -1, highest = until - from + 1;
    for (size_t i = begin; i < end; i += 2 * kBatch) {
      const size_t n = std::min(kBatch, (end - i) / 2);
      if constexpr (std::is_same_v<Times, BufferTimes>) {
        gather_stretches(at.at + i, n, at.base - from, lowest, highest, a, b);
      } else {
        for (size_t j = 0; j < n; ++j) {
          a[j] = static_cast<int32_t>(std::clamp(at[i + 2 * j] - from, lowest, highest));
          b[j] = static_cast<int32_t>(std::clamp(at[i + 2 * j + 1] - from, lowest, highest));
        }
      }
      const bool more = stretch_overlaps(a, b, n, w, static_cast<int32_t>(k), lo, on0, on1, on2);
      for (size_t j = 0; j < n; ++j) {
        on[lo[j]] += on0[j];
        on[lo[j] + 1] += on1[j];
        on[lo[j] + 2] += on2[j];
      }
      if (more) [[unlikely]] {
        // The windows after the first three that a long stretch meets.
        for (size_t j = 0; j < n; ++j) {
          auto s = static_cast<int32_t>((lo[j] + 3) * timing::kStepNum);
          for (size_t m = lo[j] + 3; m < k && s < b[j]; ++m, s += static_cast<int32_t>(step)) {
            on[m] += std::max(std::min(b[j], s + w) - std::max(a[j], s), 0);
          }
        }
      }
    }
    for (size_t m = 0; m < k; ++m) out[done + m] = static_cast<float>(on[m]) * share;
  }
}

}  // namespace platform
