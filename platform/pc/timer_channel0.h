// Channel 0 of the interval timer (Intel 8253/8254), as the BIOS leaves it and as the
// program reprograms it: a count that falls by one per input clock from its reload
// value (65536 for a written 0) and wraps, once per period, into the timer interrupt.
//
// - Modes 2 and 3 both count as mode 2 (one count per clock); binary or BCD alike.
// - The access mode of the control word (low byte, high byte, or low then high)
//   governs reads and writes of port 0x40; a new count takes effect on the clock
//   after its last byte, and starts a new period.
// - The counter latch (control word 00h) holds the count until it has been read; a
//   second latch while one is held is ignored.
// Channels 1 and 2 and the read-back command are not modelled.
//
// Time is the machine's: every operation takes the current count of input clocks.
#pragma once

#include <cstdint>

namespace platform {

class TimerChannel0 {
 public:
  // Counting down from 65536, `phase` input clocks of the current period gone at 0.
  explicit TimerChannel0(uint16_t phase = 0)
      : origin_(-static_cast<int64_t>(phase)), next_wrap_(static_cast<uint64_t>(origin_ + reload_)) {}

  // The count at `now`.
  uint16_t count(uint64_t now) const {
    int64_t gone = static_cast<int64_t>(now) - origin_;
    if (reload_ == 65536 && gone >= 0) [[likely]] return static_cast<uint16_t>(-gone);
    if (gone < 0) gone = 0;  // a new count not yet loaded
    return static_cast<uint16_t>(reload_ - static_cast<uint32_t>(gone % reload_));
  }

  // The counter latch command; ignored while a latched count is unread.
  void latch(uint64_t now) {
    if (word_ != kNoWord) return;
    if (static_cast<int64_t>(now) >= quick_from_) [[likely]] {
      // Both bytes to come, low first: the count falls from 65536 since origin_.
      word_ = uint32_t{0x10000} | static_cast<uint16_t>(origin_ - static_cast<int64_t>(now));
      return;
    }
    latch_other(now);
  }
  // A latched count read low byte then high byte: the common case, kept short.
  bool reads_latched_word() const { return word_ != kNoWord; }
  uint8_t read_latched_word() {
    const auto v = static_cast<uint8_t>(word_);
    word_ >>= 8;
    return v;
  }
  // A read of port 0x40, in any access mode, latched or not.
  uint8_t read(uint64_t now);

  // A control word for channel 0 (bits 7 and 6 clear).
  void control(uint8_t v, uint64_t now);
  // A byte written to port 0x40. True when it completes a new count, which starts a
  // new period (the next wrap moves).
  bool write(uint8_t v, uint64_t now);

  // When the count next wraps (the end of the current period), and the wrap taken.
  uint64_t next_wrap() const { return next_wrap_; }
  void wrapped() { next_wrap_ += reload_; }
  uint32_t reload() const { return reload_; }

  // The whole channel as a value: count, phase, latch and flip-flops.
  friend bool operator==(const TimerChannel0&, const TimerChannel0&) = default;

 private:
  int64_t origin_;        // the current period started at this count of input clocks
  uint32_t reload_ = 65536;
  uint64_t next_wrap_;
  uint8_t access_ = 3;    // 1 low byte, 2 high byte, 3 low then high
  bool read_high_next_ = false;
  bool write_high_next_ = false;
  uint8_t new_count_low_ = 0;
  // The latch in the other cases (another reload, a new count not yet loaded, the
  // modes with one byte, a word half read).
  void latch_other(uint64_t now);
  // Whether a latch is the plain case: low then high, no word half read, none held;
  // and from which count on it is the quickest one, the plain case counting down from
  // 65536 (never, in any other).
  void settle() {
    plain_ = access_ == 3 && !read_high_next_ && !latched_;
    quick_from_ = plain_ && reload_ == 65536 ? origin_ : kNever;
  }
  static constexpr int64_t kNever = INT64_MAX;
  bool plain_ = true;
  int64_t quick_from_ = origin_;
  // The latched count of the low-only and high-only modes.
  bool latched_ = false;
  uint16_t latch_ = 0;
  // The latched bytes of the low-then-high mode still to be read, the next lowest,
  // above a marker bit: kNoWord when there are none.
  static constexpr uint32_t kNoWord = 1;
  uint32_t word_ = kNoWord;
};

}  // namespace platform
