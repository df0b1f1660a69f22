// The speaker's turns as the sound chain reads them: their times in a row, the first
// long ago, the speaker off before it and turning at each (on, off, on, ...), so
// that the on-time in a window is the sum of the stretches of "on" that meet it
// (integrate_windows below). Built from the turns that the machine's port records
// (pc/speaker_port.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>

namespace platform {

class SpeakerRecord {
 public:
  // Before any turn the speaker has been off since long before power-on.
  static constexpr int64_t kLongAgo = -(int64_t{1} << 60);
  // The record, when read, ends with an entry in the far future, so that a search
  // needs no bound.
  static constexpr int64_t kFarFuture = int64_t{1} << 62;

  SpeakerRecord() : at_(std::make_unique_for_overwrite<int64_t[]>(kRoom)) { at_[0] = kLongAgo; }

  // The next `n` turns, from the port, after those appended before: turn i at
  // base + turns[i].
  void append(const uint32_t* turns, size_t n, int64_t base) {
    if (count_ + n + 1 > room_) [[unlikely]] grow(count_ + n + 1);
    int64_t* const at = at_.get() + count_;
    for (size_t i = 0; i < n; ++i) at[i] = base + turns[i];
    count_ += n;
  }

  // The record's times, oldest first: the first lies before every time still asked
  // about; after the `count()` entries comes one in the far future.
  const int64_t* times() {
    at_[count_] = kFarFuture;
    return at_.get();
  }
  size_t count() const { return count_; }
  // The speaker from entry i on (0 or 1).
  int64_t on_from(size_t i) const { return static_cast<int64_t>((i & 1) ^ first_on_); }
  // Forgets the first `n` entries (the sound chain needs none of them again).
  void forget(size_t n) {
    if (n == 0) return;
    std::memmove(at_.get(), at_.get() + n, (count_ - n) * sizeof(int64_t));
    count_ -= n;
    first_on_ ^= n & 1;
  }

 private:
  // Room for the turns of a hand-over of the pattern driver (some 40000) and what the
  // next window needs of the one before, from the start; only what is written of it
  // is the system's.
  static constexpr size_t kRoom = 65536;
  void grow(size_t least) {
    size_t room = room_ * 2;
    while (room < least) room *= 2;
    auto bigger = std::make_unique_for_overwrite<int64_t[]>(room);
    std::memcpy(bigger.get(), at_.get(), count_ * sizeof(int64_t));
    at_ = std::move(bigger);
    room_ = room;
  }
  std::unique_ptr<int64_t[]> at_;  // room; the first count_ entries are the record
  size_t room_ = kRoom;
  size_t count_ = 1;
  size_t first_on_ = 0;  // the speaker from entry 0 on
};

// The on-time in each of `count` windows of `window` units, the first from `start`
// and one every kStep, as a share of the window (on-time times `share`), into `out`:
// from the `at` times of a record (SpeakerRecord::times(); the speaker is on after entry
// i when i is even and `on_from_0` is 1, or i is odd and it is 0). `first` is an entry
// at or before the first window's start, and moves on with the windows.
template <int64_t kStep>
void integrate_windows(const int64_t* at, int64_t on_from_0, size_t& first, int64_t start, size_t count,
                       int64_t window, float share, float* out) {
  constexpr int64_t step = kStep;  // (a constant: the divisions by it are multiplications)
  const auto first_on = static_cast<size_t>(on_from_0);
  // A chunk of windows at a time: each stretch of "on" adds its overlap to the few
  // windows of the chunk that it meets, so the work goes by the stretches rather than
  // by two look-ups in the record for every window. The sums are whole units: exact.
  constexpr size_t kChunk = 256;
  int32_t on[kChunk + 3];  // (and room for the three windows past the chunk's last)
  for (size_t done = 0; done < count; done += kChunk) {
    const size_t k = std::min(kChunk, count - done);
    const int64_t from = start + static_cast<int64_t>(done) * step;          // the chunk's first start
    const int64_t until = from + static_cast<int64_t>(k - 1) * step + window;  // and last end
    std::fill_n(on, k + 3, 0);
    while (at[first + 1] <= from) ++first;  // the entry at or before the first start
    // Every stretch of "on" that begins before the chunk's end: from an entry after
    // which the speaker is on, to the next. The entry at or before the next chunk's
    // first start is found on the way.
    const int64_t next = from + static_cast<int64_t>(k) * step;
    size_t next_first = first;
    for (size_t i = first + (((first ^ first_on) & 1) ^ 1); at[i] < until; i += 2) {
      const int64_t a = at[i], b = at[i + 1];  // on from a until b (b > from)
      // The windows that meet [a, b): from the first that ends after a, on while they
      // start before b (and lie in the chunk).
      const int64_t before = a - window - from;
      const size_t lo = before < 0 ? 0 : static_cast<size_t>(static_cast<uint64_t>(before) / step) + 1;
      const auto overlap = [&](int64_t s) {  // with the window that starts at s
        return static_cast<int32_t>(std::max(std::min(b, s + window) - std::max(a, s), int64_t{0}));
      };
      // A stretch of the pattern driver meets one to three windows: the first three
      // are taken without a branch, what of them lies past the stretch adding nothing.
      int64_t s = from + static_cast<int64_t>(lo) * step;
      on[lo] += overlap(s);
      on[lo + 1] += overlap(s + step);
      on[lo + 2] += overlap(s + 2 * step);
      s += 3 * step;
      for (size_t m = lo + 3; m < k && s < b; ++m, s += step) [[unlikely]] on[m] += overlap(s);
      next_first = a <= next ? i : next_first;
      next_first = b <= next ? i + 1 : next_first;
      if (b >= until) break;  // (the record's far-future end among them)
    }
    first = next_first;
    for (size_t m = 0; m < k; ++m) out[done + m] = static_cast<float>(on[m]) * share;
  }
}

}  // namespace platform
