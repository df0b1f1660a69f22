// What flows through the sound chain's stages (stage.h): the speaker's edges of some
// flushes of the machine, and what each stage makes of them in turn.
#pragma once

#include <cstdint>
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
  std::vector<float> positions;
  std::vector<float> resampled;
  std::vector<uint32_t> sizes;
  std::vector<int16_t> samples;
};

}  // namespace platform
