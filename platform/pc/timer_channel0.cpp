#include "platform/pc/timer_channel0.h"

namespace platform {

void TimerChannel0::latch_other(uint64_t now) {
  if (latched_) return;
  const uint16_t value = count(now);
  if (plain_) {
    word_ = uint32_t{0x10000} | value;  // both bytes to come, low first
    return;
  }
  if (access_ == 3) {
    // Low then high with a word half read: the latched word goes on with its high
    // byte (word_ as above), and the flip-flop is back at the low byte after it.
    word_ = uint32_t{0x100} | value >> 8;
    read_high_next_ = false;
  } else {
    latch_ = value;
    latched_ = true;
  }
  settle();
}

uint8_t TimerChannel0::read(uint64_t now) {
  if (reads_latched_word()) return read_latched_word();
  const uint16_t value = latched_ ? latch_ : count(now);
  const uint8_t low = static_cast<uint8_t>(value);
  const uint8_t high = static_cast<uint8_t>(value >> 8);
  uint8_t v;
  switch (access_) {
    case 1:
      latched_ = false;
      v = low;
      break;
    case 2:
      latched_ = false;
      v = high;
      break;
    default:
      if (!read_high_next_) {
        read_high_next_ = true;
        v = low;
      } else {
        read_high_next_ = false;
        latched_ = false;
        v = high;
      }
  }
  settle();
  return v;
}

void TimerChannel0::control(uint8_t v, uint64_t now) {
  const uint8_t access = (v >> 4) & 3;
  if (access == 0) {
    latch(now);
    return;
  }
  access_ = access;  // the mode (bits 1-3) counts as mode 2
  read_high_next_ = false;
  write_high_next_ = false;
  latched_ = false;
  word_ = kNoWord;
  settle();
}

bool TimerChannel0::write(uint8_t v, uint64_t now) {
  uint32_t count;
  if (access_ == 3 && !write_high_next_) {
    new_count_low_ = v;
    write_high_next_ = true;
    return false;
  }
  if (access_ == 3) {
    count = new_count_low_ | uint32_t{v} << 8;
    write_high_next_ = false;
  } else if (access_ == 1) {
    count = v;
  } else {
    count = uint32_t{v} << 8;
  }
  reload_ = count == 0 ? 65536 : count;
  origin_ = static_cast<int64_t>(now) + 1;
  next_wrap_ = static_cast<uint64_t>(origin_) + reload_;
  settle();
  return true;
}

}  // namespace platform
