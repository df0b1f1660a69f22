// Port 0x61 and the record of the speaker bit over virtual time.
//
// The port holds kPort61AtStart at power-on (0x4C: keyboard clock on, cassette motor
// off, switch bank select; timer 2 gate and speaker data clear) and reads back the
// last value written. The speaker follows bit 1 alone: with the timer 2 gate (bit 0)
// clear, the gate output stays high and bit 1 moves the cone.
//
// The record keeps the times of the speaker's turns (in the machine's fine units),
// nothing else: a write that leaves the bit as it was records nothing, and a turn is
// one store, of 32 bits: the time from the record's base, where the last hand-over
// left it (a hand-over of the pattern driver's turns spans a third of a second, some
// 1.9e9 units of the 4.3e9 that 32 bits hold). The speaker has been off since long
// before power-on, so the turns go on, off, on, ... The sound chain takes the turns
// over from time to time (sound/speaker_record.h adds up the on-time between them).
//
// The turns are stored past the cache, straight to memory: a room comes back to the
// port after the sound chain has read it on another core, and a plain store would
// first wait to take each of its lines back from there. A hand-over makes them all
// visible before the room leaves (store_turn, hand_over).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

inline constexpr uint8_t kPort61AtStart = 0x4C;

// Room for turns, how many of them it holds, and the time they count from: turn i
// is at base + at[i].
struct SpeakerTurns {
  std::unique_ptr<uint32_t[]> at;
  size_t room = 0;
  size_t count = 0;
  int64_t base = 0;
};

class SpeakerPort {
 public:
  SpeakerPort() { make_room(kRoom); }

  uint8_t read() const { return static_cast<uint8_t>(value_); }
  bool on() const { return on_ != 0; }

  // A write at time `at`: the speaker follows bit 1 from then on. With `kRoomMade`
  // the caller has made room for the turn (make_room_for below).
  template <bool kRoomMade = false>
  void write(uint8_t v, int64_t at) {
    value_ = v;
    if (((v >> 1) & 1) != on_) [[unlikely]] {
      if (!kRoomMade && count_ + 1 > room_) [[unlikely]] grow();
      turn(at);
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
    uint32_t turns = (bits ^ (bits << 1 | static_cast<uint32_t>(on_))) & ((uint32_t{1} << n) - 1);
    if (turns) {
      if (!kRoomMade && count_ + 16 > room_) [[unlikely]] grow();
      size_t count = count_;
      const auto from = static_cast<uint32_t>(at - base_);
      const auto apart = static_cast<uint32_t>(step);
      do {
        store_turn(count++, from + static_cast<uint32_t>(std::countr_zero(turns)) * apart);
        turns &= turns - 1;
      } while (turns);
      count_ = count;
      on_ = bits >> (n - 1) & 1;  // as the last byte leaves it
    }
    value_ = bytes[n - 1];
  }
  // The speaker rests (off) from `at` on, whatever the port holds.
  void rest_from(int64_t at) {
    if (!on_) return;
    if (count_ + 1 > room_) [[unlikely]] grow();
    turn(at);
  }

  // Makes room for `turns` more turns than are recorded.
  void make_room_for(size_t turns) {
    if (count_ + turns > room_) [[unlikely]] {
      size_t room = room_ * 2;
      while (room < count_ + turns) room *= 2;
      make_room(room);
    }
  }

  // The turns recorded since the last hand-over, oldest first, as times from base().
  const uint32_t* turns() const { return turns_.at.get(); }
  size_t turn_count() const { return count_; }
  int64_t base() const { return base_; }
  int64_t turn_at(size_t i) const { return base_ + turns_.at[i]; }
  // Hands the turns recorded over: `into` gets them, and the port goes on with the
  // room that `into` had (handed back from before, or none), its record empty and
  // counted from `from`, which no later turn comes before.
  void hand_over(SpeakerTurns& into, int64_t from) {
#if defined(__SSE2__)
    _mm_sfence();  // every turn stored before the room is handed on
#endif
    turns_.count = count_;
    turns_.base = base_;
    std::swap(turns_, into);
    count_ = 0;
    base_ = from;
    at_ = turns_.at.get();
    room_ = turns_.room;
    if (room_ < kRoom) make_room(kRoom);
  }
  // Forgets the turns recorded (they have been read), and counts from `from` on.
  void clear(int64_t from) {
    count_ = 0;
    base_ = from;
  }

 private:
  static constexpr uint64_t kLanes = 0x0101010101010101u;
  // Multiplying the lanes (each 0 or 1) by this gathers lane i into bit 56 + i.
  static constexpr uint64_t kGather = 0x0102040810204080u;
  // Room for the turns of a hand-over (a third of a second of sound: some 32000 turns
  // of the pattern driver) and those to the next event, from the start. (The pages
  // are the system's only once written.)
  static constexpr size_t kRoom = 65536;
  void make_room(size_t room) {
    auto bigger = std::make_unique_for_overwrite<uint32_t[]>(room);
    if (count_) std::memcpy(bigger.get(), turns_.at.get(), count_ * sizeof(uint32_t));
    turns_.at = std::move(bigger);
    turns_.room = room;
    at_ = turns_.at.get();
    room_ = room;
  }
  void grow() { make_room(room_ * 2); }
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
  // The speaker turns at `at` (room for it made).
  void turn(int64_t at) {
    store_turn(count_++, static_cast<uint32_t>(at - base_));
    on_ ^= 1;
  }
  // Turn i's time from base_, stored past the cache. (This thread reads it back as any
  // store; another sees it after the fence of hand_over.)
  void store_turn(size_t i, uint32_t time) {
#if defined(__SSE2__)
    _mm_stream_si32(reinterpret_cast<int*>(at_ + i), static_cast<int>(time));
#else
    at_[i] = time;
#endif
  }

  // The port's byte and the speaker's state (0 or 1), each in 64 bits: a store to a
  // byte may alias any object, and the store of a turn's 32 bits any 32-bit one, and
  // the caller would read its values again after either.
  uint64_t value_ = kPort61AtStart;
  uint64_t on_ = 0;
  SpeakerTurns turns_;  // the record's room
  uint32_t* at_ = nullptr;  // (its room, at hand)
  int64_t base_ = 0;        // the time the turns count from
  size_t room_ = 0;
  size_t count_ = 0;
};

}  // namespace platform
