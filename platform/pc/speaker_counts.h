// The speaker's record count by count: the speaker bit at every timer count of the
// current chunk of kFlushCounts counts, and of the kHistory counts before it (for the
// sound's windows that reach back across the chunk's start).
//
// The machine keeps this record instead of the timed changes of speaker_port.h when
// every cost of its model is a whole count or nothing and the sound's window is a
// whole 19 counts (the fast machine): then each access is one count, and writing a
// byte for it costs less than finding the changes. Both records describe the same
// speaker and give the same sound.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/pc/costs.h"

namespace platform {

class SpeakerCounts {
 public:
  static constexpr uint32_t kHistory = 64;
  static constexpr uint32_t kSlack = 32;  // room for the windows read at the end
  static constexpr uint32_t kRecordLength = kHistory + timing::kFlushCounts + kSlack;

  // The speaker as port 0x61 now holds it.
  void set(uint8_t port_value) { on_ = (port_value >> 1) & 1; }
  bool on() const { return on_ != 0; }

  // The count `count` has the speaker as it is now.
  void record(uint64_t count) { *at(count) = on_; }
  // So have the `n` counts from `count` on.
  void hold(uint64_t count, uint64_t n) { std::memset(at(count), on_, n); }
  // `n` port bytes written at the counts from `count` on (all inside the chunk); the
  // speaker then follows the last of them.
  void write_string(uint64_t count, const uint8_t* bytes, int n) {
    uint8_t* const bits = at(count);
    if (n >= 8) {
      // Eight bytes at a time, bit 1 of each; the last word overlaps the one before.
      for (int i = 0; i + 8 <= n; i += 8) bits8(bytes + i, bits + i);
      bits8(bytes + n - 8, bits + n - 8);
    } else {
      for (int i = 0; i < n; ++i) bits[i] = (bytes[i] >> 1) & 1;
    }
    set(bytes[n - 1]);
  }

  // The next chunk starts: the last kHistory counts stay as its history.
  void next_chunk() {
    std::memmove(bits_, bits_ + timing::kFlushCounts, kHistory);
    start_ += timing::kFlushCounts;
  }
  // The speaker rests (off) from `count` to the end of the record.
  void rest_from(uint64_t count) { std::memset(at(count), 0, static_cast<size_t>(bits_ + kRecordLength - at(count))); }

  // The record: bit i is the speaker at count first_recorded() + i.
  const uint8_t* recorded() const { return bits_; }
  int64_t first_recorded() const { return static_cast<int64_t>(start_) - kHistory; }
  uint64_t chunk_start() const { return start_; }

 private:
  uint8_t* at(uint64_t count) { return bits_ + kHistory + (count - start_); }
  // The speaker bits of eight port bytes.
  static void bits8(const uint8_t* bytes, uint8_t* bits) {
    uint64_t w;
    std::memcpy(&w, bytes, 8);
    w = (w >> 1) & 0x0101010101010101u;
    std::memcpy(bits, &w, 8);
  }

  uint8_t on_ = 0;
  uint64_t start_ = 0;  // the chunk's first count
  uint8_t bits_[kRecordLength] = {};
};

}  // namespace platform
