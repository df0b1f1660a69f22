// The speaker's edges as the integration reads them: their times in a row, the first
// long ago, the speaker off before it and changing at each (on, off, on, ...), so
// that the on-time in a window is the sum of the stretches of "on" that meet it
// (integrate_windows, integrate_stage.h). Built from the buffers of edges that the
// machine hands over (edge_buffer.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>

namespace platform {

class EdgeRecord {
 public:
  // Before any edge the speaker has been off since long before power-on.
  static constexpr int64_t kLongAgo = -(int64_t{1} << 60);
  // The record, when read, ends with an entry in the far future, so that a search
  // needs no bound.
  static constexpr int64_t kFarFuture = int64_t{1} << 62;

  EdgeRecord() : at_(std::make_unique_for_overwrite<int64_t[]>(kRoom)) { at_[0] = kLongAgo; }

  // The next `n` edges, after those appended before: edge i at base + times[i].
  void append(const uint32_t* times, size_t n, int64_t base) {
    if (count_ + n + 1 > room_) [[unlikely]] grow(count_ + n + 1);
    int64_t* const at = at_.get() + count_;
    for (size_t i = 0; i < n; ++i) at[i] = base + times[i];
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
  // Room for the edges of a hand-over of the pattern driver (some 64000) and what the
  // next window needs of the one before, from the start; only what is written of it
  // is the system's.
  static constexpr size_t kRoom = 131072;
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

}  // namespace platform
