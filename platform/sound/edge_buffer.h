// The speaker's edges (the times at which the speaker bit changes) as the machine
// records them and the sound chain reads them: a buffer of 32-bit times from a base,
// filled on the machine's thread and handed over whole to the sound chain, which may
// read it on another core. (The machine's side, which fills it: pc/edge_recorder.h.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Edges, how many of them the buffer holds, and the time they count from: edge i is
// at base + at[i] (BufferTimes, integrate_stage.h, reads them so). Past its room the
// buffer has one entry more, which a reader may use to mark the end.
struct EdgeBuffer {
  std::unique_ptr<uint32_t[]> at;
  size_t room = 0;
  size_t count = 0;
  int64_t base = 0;
};

// Where the sound chain takes the edges from (the machine's speaker port).
class EdgeSource {
 public:
  // Hands the edges recorded over: `into` gets them, and the source goes on with the
  // buffer that `into` had (handed back from before, or none), empty and counted from
  // `from`, which no later edge comes before.
  virtual void hand_over(EdgeBuffer& into, int64_t from) = 0;

 protected:
  ~EdgeSource() = default;
};

}  // namespace platform
