// Port 0x61 and the record of the speaker bit over virtual time.
//
// The port holds kPort61AtStart at power-on (0x4C: keyboard clock on, cassette motor
// off, switch bank select; timer 2 gate and speaker data clear) and reads back the
// last value written. The speaker follows bit 1 alone: with the timer 2 gate (bit 0)
// clear, the gate output stays high and bit 1 moves the cone.
//
// The record keeps the times of the speaker's edges (in the machine's fine units),
// nothing else: a write that leaves the bit as it was records nothing, and an edge is
// one store, of 32 bits: the time from the record's base, where the last hand-over
// left it (a hand-over of the pattern driver's edges spans two thirds of a second,
// some 3.8e9 units of the 4.3e9 that 32 bits hold). The speaker has been off since long
// before power-on, so the edges go on, off, on, ... The sound chain takes the edges
// over from time to time, through the port's EdgeSource (sound/edge_buffer.h), from
// the buffer that they are stored in (edge_recorder.h).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/pc/edge_recorder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

inline constexpr uint8_t kPort61AtStart = 0x4C;

class SpeakerPort final : public EdgeSource {
 public:

  uint8_t read() const { return static_cast<uint8_t>(value_); }
  bool on() const { return on_ != 0; }
  // The port and the speaker as a saved machine had them (no edge recorded), the edges
  // from then on counted from `base`.
  void resume(uint8_t value, bool on, int64_t base) {
    value_ = value;
    on_ = on ? 1 : 0;
    edges_.rebase(base);
  }

  // A write at time `at`: the speaker follows bit 1 from then on. With `kRoomMade`
  // the caller has made room for the edge (make_room_for below).
  template <bool kRoomMade = false>
  void write(uint8_t v, int64_t at) {
    value_ = v;
    if (((v >> 1) & 1) != on_) [[unlikely]] {
      if (!kRoomMade && !edges_.fits(1)) [[unlikely]] edges_.grow();
      edge(at);
    }
  }
  // `n` port bytes written `step` units apart from `at` on.
  template <bool kRoomMade = false>
  void write_string(const uint8_t* bytes, int n, int64_t at, int64_t step) {
    if (n < 8 || n > 16) {
      for (int i = 0; i < n; ++i) write<kRoomMade>(bytes[i], at + i * step);
      return;
    }
    // The speaker bits of the n bytes, then the bytes whose bit differs from the one
    // before (a pattern row has at most two).
    const uint32_t bits = speaker_bits(bytes, n);
    uint32_t edges = (bits ^ (bits << 1 | static_cast<uint32_t>(on_))) & ((uint32_t{1} << n) - 1);
    if (edges) {
      if (!kRoomMade && !edges_.fits(16)) [[unlikely]] edges_.grow();
      size_t count = edges_.count();
      const auto from = static_cast<uint32_t>(at - edges_.base());
      const auto apart = static_cast<uint32_t>(step);
      do {
        edges_.store(count++, from + static_cast<uint32_t>(std::countr_zero(edges)) * apart);
        edges &= edges - 1;
      } while (edges);
      edges_.set_count(count);
      on_ = bits >> (n - 1) & 1;  // as the last byte leaves it
    }
    value_ = bytes[n - 1];
  }
  // `n` edges made elsewhere, at `times` from `from`, oldest first (none earlier than
  // the last one).
  void push_edges(const uint32_t* times, size_t n, int64_t from) {
    if (n == 0) return;  // (and `times` may be none)
    edges_.make_room_for(n);
    const size_t count = edges_.count();
    if (from == edges_.base()) {
      std::memcpy(edges_.at_entry(count), times, n * sizeof(uint32_t));
    } else {
      edges_.store_shifted(count, times, n, static_cast<uint32_t>(from - edges_.base()));
    }
    edges_.set_count(count + n);
    on_ ^= n & 1;
  }
  // The record's base (EdgeRecorder::base) and its times from it.
  int64_t edge_base() const { return edges_.base(); }
  const uint32_t* edge_times() const { return edges_.times(); }
  // The speaker rests (off) from `at` on, whatever the port holds.
  void rest_from(int64_t at) {
    if (!on_) return;
    if (!edges_.fits(1)) [[unlikely]] edges_.grow();
    edge(at);
  }

  // Makes room for `n` more edges than are recorded.
  void make_room_for(size_t n) { edges_.make_room_for(n); }
  // Whether the edges are stored past the cache (EdgeRecorder::store_past_cache).
  void store_past_cache(bool past) { edges_.store_past_cache(past); }

  // The edges recorded since the last hand-over, oldest first.
  size_t edge_count() const { return edges_.count(); }
  int64_t edge_at(size_t i) const { return edges_.at(i); }
  // EdgeSource: the edges recorded, handed over.
  void hand_over(EdgeBuffer& into, int64_t from) override { edges_.hand_over(into, from); }

 private:
  static constexpr uint64_t kLanes = 0x0101010101010101u;
  // Multiplying the lanes (each 0 or 1) by this gathers lane i into bit 56 + i.
  static constexpr uint64_t kGather = 0x0102040810204080u;
  // The speaker bits (bit 1) of 8 to 16 port bytes as a mask (bit i: byte i), from two
  // words of eight bytes, the second overlapping the first.
  static uint32_t speaker_bits(const uint8_t* bytes, int n) {
#if defined(__SSE2__)
    // Both words in one register, each byte's bit 1 shifted to its top bit, and the top
    // bits gathered.
    const __m128i low = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
    const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + n - 8));
    const auto tops = static_cast<uint32_t>(_mm_movemask_epi8(_mm_slli_epi16(_mm_unpacklo_epi64(low, high), 6)));
    return (tops & 0xFF) | (tops >> 8) << (n - 8);
#else
    return lane_bits(bytes) | lane_bits(bytes + n - 8) << (n - 8);
#endif
  }
  // The speaker bits (bit 1) of eight port bytes, as the low eight bits.
  static uint32_t lane_bits(const uint8_t* bytes) {
    uint64_t w;
    std::memcpy(&w, bytes, 8);
    return static_cast<uint32_t>((((w >> 1) & kLanes) * kGather) >> 56);
  }
  // The speaker changes at `at` (room for it made).
  void edge(int64_t at) {
    edges_.push(at);
    on_ ^= 1;
  }

  // The port's byte and the speaker's state (0 or 1), each in 64 bits: a store to a
  // byte may alias any object, and the store of an edge's 32 bits any 32-bit one, and
  // the caller would read its values again after either.
  uint64_t value_ = kPort61AtStart;
  uint64_t on_ = 0;
  EdgeRecorder edges_;
};

}  // namespace platform
