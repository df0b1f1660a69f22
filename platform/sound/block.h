// What flows through the sound chain's stages (stage.h): the speaker's edges of some
// flushes of the machine, and what each stage makes of them in turn.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/sound/edge_buffer.h"

namespace platform {

// The machine's flushes of its edges that a block gathers when the sound goes ahead
// of the machine (about 660 ms of sound: the fewer hand-overs, the fewer threads woken
// and caches passed from core to core); a block of a sink that keeps real time holds
// one.
inline constexpr int kFlushesPerBlock = 192;
// The flushes of a block when the stages run on the machine's thread (about 110 ms of
// sound): what the machine has just written is still in the caches when the stages
// read it.
inline constexpr int kFlushesPerInlineBlock = 32;

// The storage of a block's values: std::allocator's (an allocation that fails throws
// std::bad_alloc), but a vector that grows by resize() leaves what it grows by as it
// is, not zeroed. A stage sizes its output and writes every value of it; zeroing it
// first would write it twice (and, in a new block, take in its pages for the zeros).
template <class T>
struct GrowsUnset : std::allocator<T> {
  using value_type = T;
  template <class U>
  struct rebind {
    using other = GrowsUnset<U>;
  };
  GrowsUnset() = default;
  template <class U>
  GrowsUnset(const GrowsUnset<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;  // default-initialised: a number is left unset
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
  friend bool operator==(const GrowsUnset&, const GrowsUnset&) noexcept { return true; }
};

template <class T>
using BlockValues = std::vector<T, GrowsUnset<T>>;

struct Block {
  // The machine's edges, and the bounds of its last flush: the positions of the windows
  // that end by `end` and whose centres lie before `centre_end` (IntegrateStage).
  EdgeBuffer edges;
  int64_t end = 0, centre_end = 0;
  int flushes = 0;  // gathered into the block so far
  // The speaker at rest after the end (the ring-out), not the machine's edges.
  bool rest = false;
  // The speaker's positions at 96 kHz (IntegrateStage); these resampled to 48 kHz, in
  // the resampler's output blocks of `sizes` values each (ResampleStage); the samples
  // (ConeStage), which WriteStage hands to the sink and clears.
  BlockValues<float> positions;
  BlockValues<float> resampled;
  std::vector<uint32_t> sizes;
  BlockValues<int16_t> samples;
};

}  // namespace platform
