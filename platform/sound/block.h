// What flows through the sound chain's stages (stage.h): the speaker's edges of some
// flushes of the machine, and what each stage makes of them in turn, in buffers of
// their own kinds (sound_buffers.h has the chain's).
#pragma once

#include <atomic>
#include <cstddef>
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

// One kind of value that a stage makes of a block for the stages after it: a struct
// of its own, derived from this, that a block holds one of (Block::buffer).
struct BlockBuffer {
  virtual ~BlockBuffer() = default;
  // Empties it for the block's next use, keeping its room.
  virtual void clear() = 0;
};

class Block {
 public:
  // The machine's edges, and the bounds of its last flush: the positions of the windows
  // that end by `end` and whose centres lie before `centre_end` (IntegrateStage).
  EdgeBuffer edges;
  int64_t end = 0, centre_end = 0;
  int flushes = 0;  // gathered into the block so far
  // The bounds of every kFlushesPerInlineBlock-th flush of the block before its last:
  // where a block on the machine's thread would have ended. The stages take the block
  // in those pieces, so that the sink gets the same writes whichever way the stages
  // run, and a failed write is placed at the same flush (SoundFailure::at_flush).
  struct Piece {
    int64_t end, centre_end;
  };
  std::vector<Piece> pieces;
  uint64_t first_flush = 0;  // the machine's flushes before the block's first

  // The block's buffer of kind `Buffer`, made (empty, with its room) when first asked for.
  template <class Buffer>
  Buffer& buffer() {
    static_assert(std::is_base_of_v<BlockBuffer, Buffer>);
    const size_t kind = kind_of<Buffer>();
    if (kind >= buffers_.size()) [[unlikely]] buffers_.resize(kind + 1);
    std::unique_ptr<BlockBuffer>& b = buffers_[kind];
    if (!b) [[unlikely]] b = std::make_unique<Buffer>();
    return static_cast<Buffer&>(*b);
  }
  // Ready for the next flushes: none gathered, every buffer empty.
  void clear() {
    flushes = 0;
    pieces.clear();
    for (const std::unique_ptr<BlockBuffer>& b : buffers_) {
      if (b) b->clear();
    }
  }

 private:
  // Each kind of buffer has its place among a block's, the same in every block.
  template <class Buffer>
  static size_t kind_of() {
    static const size_t kind = kinds_.fetch_add(1, std::memory_order_relaxed);
    return kind;
  }
  static inline std::atomic<size_t> kinds_{0};
  std::vector<std::unique_ptr<BlockBuffer>> buffers_;
};

}  // namespace platform
