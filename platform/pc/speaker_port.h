// Port 0x61 and the record of the speaker bit over virtual time.
//
// The port holds kPort61AtStart at power-on (0x4C: keyboard clock on, cassette motor
// off, switch bank select; timer 2 gate and speaker data clear) and reads back the
// last value written. The speaker follows bit 1 alone: with the timer 2 gate (bit 0)
// clear, the gate output stays high and bit 1 moves the cone.
//
// The record keeps the changes of the speaker bit with their times (in the machine's
// fine units), each with the speaker's total on-time before it, so that the on-time
// in any stretch of virtual time is two lookups. A write that leaves the bit as it was
// records nothing. The sound chain reads the record and has the machine forget what
// it no longer needs.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

inline constexpr uint8_t kPort61AtStart = 0x4C;

// A change of the speaker at `at`, with its total on-time before `at`. The changes
// alternate: each one turns the speaker from what the one before left.
struct SpeakerEdge {
  int64_t at;
  int64_t on_before;
};

class SpeakerPort {
 public:
  // Before any change the speaker has been off since long before power-on.
  static constexpr int64_t kLongAgo = -(int64_t{1} << 60);

  // The record, when read, ends with an entry in the far future, so that a search
  // needs no bound.
  static constexpr int64_t kFarFuture = int64_t{1} << 62;

  SpeakerPort() : edges_(kGrowth) { edges_[0] = {kLongAgo, 0}; }

  uint8_t read() const { return value_; }
  // A write at time `at`: the speaker follows bit 1 from then on.
  void write(uint8_t v, int64_t at) {
    value_ = v;
    if (((v >> 1) & 1) != on_) [[unlikely]] {
      if (count_ + 1 >= room_) [[unlikely]] grow();
      flip(at);
    }
  }
  // `n` port bytes written `step` units apart from `at` on.
  void write_string(const uint8_t* bytes, int n, int64_t at, int64_t step) {
    if (n < 8 || n > 16) {
      for (int i = 0; i < n; ++i) write(bytes[i], at + i * step);
      return;
    }
    // The speaker bits of the n bytes as a mask (bit i: byte i), from two words of
    // eight bytes, the second overlapping the first; then the bytes whose bit differs
    // from the one before (a pattern row has at most two).
    const uint32_t bits = lane_bits(bytes) | lane_bits(bytes + n - 8) << (n - 8);
    uint32_t turns = (bits ^ (bits << 1 | on_)) & ((uint32_t{1} << n) - 1);
    if (turns) {
      if (count_ + 16 >= room_) [[unlikely]] grow();
      do {
        flip(at + std::countr_zero(turns) * step);
        turns &= turns - 1;
      } while (turns);
    }
    value_ = bytes[n - 1];
  }
  bool on() const { return on_ != 0; }
  // The speaker rests (off) from `at` on, whatever the port holds.
  void rest_from(int64_t at) {
    if (!on_) return;
    if (count_ + 1 >= room_) [[unlikely]] grow();
    flip(at);
  }

  // The record, oldest change first: the first entry lies before every time still
  // asked about; after the `edge_count()` entries comes one in the far future.
  const SpeakerEdge* edges() {
    edges_[count_] = {kFarFuture, 0};
    return edges_.data();
  }
  size_t edge_count() const { return count_; }
  // The speaker from entry i on (0 or 1).
  int64_t on_from(size_t i) const { return static_cast<int64_t>((i & 1) ^ first_on_); }
  // Changes handed over from another record, which holds them after those it handed
  // over before (they continue the alternation). A record that only takes changes
  // this way serves the sound chain on a thread of its own.
  void append(const SpeakerEdge* changes, size_t n) {
    if (n == 0) return;
    while (count_ + n + 1 >= room_) grow();
    std::memcpy(edges_.data() + count_, changes, n * sizeof(SpeakerEdge));
    count_ += n;
  }
  // Forgets the first `n` entries (the sound chain needs none of them again).
  void forget(size_t n) {
    if (n == 0) return;
    std::memmove(edges_.data(), edges_.data() + n, (count_ - n) * sizeof(SpeakerEdge));
    count_ -= n;
    first_on_ ^= n & 1;
  }

 private:
  static constexpr uint64_t kLanes = 0x0101010101010101u;
  // Multiplying the lanes (each 0 or 1) by this gathers lane i into bit 56 + i.
  static constexpr uint64_t kGather = 0x0102040810204080u;
  static constexpr size_t kGrowth = 4096;
  void grow() {
    edges_.resize(edges_.size() + kGrowth);
    room_ = edges_.size();
  }
  // The speaker bits (bit 1) of eight port bytes, as the low eight bits.
  static uint32_t lane_bits(const uint8_t* bytes) {
    uint64_t w;
    std::memcpy(&w, bytes, 8);
    return static_cast<uint32_t>((((w >> 1) & kLanes) * kGather) >> 56);
  }
  // The speaker turns at `at` (room for it made).
  void flip(int64_t at) {
    before_ += (at - last_at_) & -static_cast<int64_t>(on_);
    last_at_ = at;
    edges_[count_++] = {at, before_};
    on_ ^= 1;
  }

  uint8_t value_ = kPort61AtStart;
  uint8_t on_ = 0;
  int64_t last_at_ = kLongAgo;  // the latest change, and the on-time before it
  int64_t before_ = 0;
  std::vector<SpeakerEdge> edges_;  // room; the first count_ entries are the record
  size_t count_ = 1;
  size_t room_ = kGrowth;
  size_t first_on_ = 0;  // the speaker from entry 0 on
};

}  // namespace platform
