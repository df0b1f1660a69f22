// The machine's side of the speaker's edges (sound/edge_buffer.h): edges recorded
// into a buffer, its room grown when asked, handed over whole.
//
// When the sound chain reads them on another core, the edges are stored past the
// cache, straight to memory: a buffer comes back to the machine after the sound chain
// has read it there, and a plain store would first wait to take each of its lines back
// from there. A hand-over makes them all visible before the buffer leaves
// (EdgeRecorder::store, hand_over). When it reads them on the machine's thread, soon
// after, they are plain stores, still in the caches when it comes to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/sound/edge_buffer.h"

namespace platform {

// The recording side of an EdgeBuffer: edges stored past the cache, its room grown
// when asked, handed over whole.
class EdgeRecorder {
 public:
  EdgeRecorder() { make_room(kRoom); }

  size_t count() const { return count_; }
  int64_t base() const { return base_; }
  const uint32_t* times() const { return buffer_.at.get(); }
  int64_t at(size_t i) const { return base_ + buffer_.at[i]; }
  // Whether `n` more edges fit.
  bool fits(size_t n) const { return count_ + n <= room_; }
  void grow() { make_room(room_ * 2); }
  // Makes room for `n` more edges than are recorded.
  void make_room_for(size_t n) {
    if (count_ + n > room_) [[unlikely]] {
      size_t room = room_ * 2;
      while (room < count_ + n) room *= 2;
      make_room(room);
    }
  }
  // Whether the edges are stored past the cache (the sound chain reads them on another
  // core) or as any store (it reads them on this thread, soon after). Past it at first.
  void store_past_cache(bool past) { past_cache_ = past; }
  // Edge i at `time` from the base (room made for it). (This thread reads it back as
  // any store; another sees it after the fence of hand_over.)
  void store(size_t i, uint32_t time) {
#if defined(__SSE2__)
    if (past_cache_) {
      _mm_stream_si32(reinterpret_cast<int*>(at_ + i), static_cast<int>(time));
      return;
    }
#endif
    at_[i] = time;
  }
  // Edges i to i + n at `times` plus `shift` from the base (room made for them): past
  // the cache four at a time, where they go there.
  void store_shifted(size_t i, const uint32_t* times, size_t n, uint32_t shift) {
    uint32_t* to = at_ + i;
    size_t k = 0;
#if defined(__SSE2__)
    if (past_cache_) {
      for (; k < n && reinterpret_cast<uintptr_t>(to + k) % 16 != 0; ++k) store(i + k, times[k] + shift);
      const __m128i add = _mm_set1_epi32(static_cast<int>(shift));
      for (; k + 4 <= n; k += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(times + k));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + k), _mm_add_epi32(four, add));
      }
      for (; k < n; ++k) store(i + k, times[k] + shift);
      return;
    }
#endif
    for (; k < n; ++k) to[k] = times[k] + shift;
  }
  // The next edge, at `time` (room made for it).
  void push(int64_t time) { store(count_++, static_cast<uint32_t>(time - base_)); }
  // Forgets the edges recorded, and counts the next ones from `from`.
  void rebase(int64_t from) {
    count_ = 0;
    base_ = from;
  }
  // Where entry i is stored (room made for it).
  uint32_t* at_entry(size_t i) { return at_ + i; }
  // The edges stored by store() up to entry n.
  void set_count(size_t n) { count_ = n; }

  // See EdgeSource::hand_over.
  void hand_over(EdgeBuffer& into, int64_t from) {
#if defined(__SSE2__)
    _mm_sfence();  // every edge stored before the buffer is handed on
#endif
    buffer_.count = count_;
    buffer_.base = base_;
    std::swap(buffer_, into);
    count_ = 0;
    base_ = from;
    at_ = buffer_.at.get();
    room_ = buffer_.room;
    if (room_ < kRoom) make_room(kRoom);
  }

 private:
  // Room for the edges of a hand-over (two thirds of a second of sound: some 64000
  // edges of the pattern driver) and those to the next event, from the start. (The
  // pages are the system's only once written.)
  static constexpr size_t kRoom = 131072;
  void make_room(size_t room) {
    auto bigger = std::make_unique_for_overwrite<uint32_t[]>(room + 1);  // (and the entry past the room)
    if (count_) std::memcpy(bigger.get(), buffer_.at.get(), count_ * sizeof(uint32_t));
    buffer_.at = std::move(bigger);
    buffer_.room = room;
    at_ = buffer_.at.get();
    room_ = room;
  }

  EdgeBuffer buffer_;
  uint32_t* at_ = nullptr;  // (its room, at hand)
  int64_t base_ = 0;        // the time the edges count from
  size_t room_ = 0;
  size_t count_ = 0;
  bool past_cache_ = true;
};

}  // namespace platform
