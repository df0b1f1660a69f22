// The speaker's turns as the sound chain reads them: each with the speaker's total
// on-time before it, so that the on-time in any stretch of virtual time is two
// lookups (speaker_render.h). Built from the turns that the machine's port records
// (pc/speaker_port.h), which alternate from off: on, off, on, ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

// A turn of the speaker at `at`, with its total on-time before `at`.
struct SpeakerEdge {
  int64_t at;
  int64_t on_before;
};

class SpeakerRecord {
 public:
  // Before any turn the speaker has been off since long before power-on.
  static constexpr int64_t kLongAgo = -(int64_t{1} << 60);
  // The record, when read, ends with an entry in the far future, so that a search
  // needs no bound.
  static constexpr int64_t kFarFuture = int64_t{1} << 62;

  SpeakerRecord() : edges_(kRoom) { edges_[0] = {kLongAgo, 0}; }

  // The next `n` turns, from the port, after those appended before.
  void append(const int64_t* turns, size_t n) {
    while (count_ + n + 1 > edges_.size()) edges_.resize(edges_.size() * 2);
    const SpeakerEdge last = edges_[count_ - 1];
    SpeakerEdge* e = edges_.data() + count_;
    int64_t before = last.on_before;
    size_t i = 0;
    if (on_from(count_ - 1) && n > 0) {  // the first turn is off
      before += turns[0] - last.at;
      *e++ = {turns[0], before};
      i = 1;
    }
    // Then pairs: on at a, off at b, with the on-time between them.
    for (; i + 1 < n; i += 2) {
      const int64_t a = turns[i], b = turns[i + 1];
      e[0] = {a, before};
      before += b - a;
      e[1] = {b, before};
      e += 2;
    }
    if (i < n) *e++ = {turns[i], before};  // an on turn left over
    count_ += n;
  }

  // The record, oldest first: the first entry lies before every time still asked
  // about; after the `edge_count()` entries comes one in the far future.
  const SpeakerEdge* edges() {
    edges_[count_] = {kFarFuture, 0};
    return edges_.data();
  }
  size_t edge_count() const { return count_; }
  // The speaker from entry i on (0 or 1).
  int64_t on_from(size_t i) const { return static_cast<int64_t>((i & 1) ^ first_on_); }
  // Forgets the first `n` entries (the sound chain needs none of them again).
  void forget(size_t n) {
    if (n == 0) return;
    std::memmove(edges_.data(), edges_.data() + n, (count_ - n) * sizeof(SpeakerEdge));
    count_ -= n;
    first_on_ ^= n & 1;
  }

 private:
  static constexpr size_t kRoom = 4096;
  std::vector<SpeakerEdge> edges_;  // room; the first count_ entries are the record
  size_t count_ = 1;
  size_t first_on_ = 0;  // the speaker from entry 0 on
};

}  // namespace platform
