// What the stages of the speaker's sound pass on in a block (block.h), one buffer of
// each kind: each is made by one stage and read by the next, which knows it by its kind
// alone. The room of every buffer follows from one figure, the positions of a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/sound/block.h"
#include "platform/sound/sound_time.h"

namespace platform {

// The most positions a block's flushes give: those of a block ahead of the machine, the
// largest (made room for once, when the buffer is made: a vector that grew by one would
// double, and its pages be taken in for nothing).
inline constexpr size_t kBlockPositions =
    static_cast<size_t>(uint64_t{kFlushesPerBlock} * timing::kFlushUnits / timing::kStepNum);

// The speaker's positions at 96 kHz, 0 to 1 (IntegrateStage), and those of the
// windows at the sound's end.
struct Positions final : BlockBuffer {
  Positions() { values.reserve(kBlockPositions + 8); }
  void clear() override {
    values.clear();
    pieces.clear();
  }
  BlockValues<float> values;
  std::vector<size_t> pieces;  // where each of the block's pieces but the last ends
};

// The positions band-limited to 48 kHz (ResampleStage), in runs of at most kMostRun
// values: half as many as the positions, and some of the block before, which the
// resampler gives with this one; and room for a run past them.
struct Resampled final : BlockBuffer {
  static constexpr size_t kMostRun = 16384;
  static constexpr size_t kRoom = kBlockPositions / 2 + 1024;
  Resampled() { values.reserve(kRoom + kMostRun); }
  void clear() override {
    values.clear();
    runs.clear();
    pieces.clear();
  }
  BlockValues<float> values;
  std::vector<uint32_t> runs;  // the values of each run, in order
  std::vector<size_t> pieces;  // where each of the block's pieces but the last ends
};

// The 16-bit samples at 48 kHz (ConeStage), as many as the values resampled.
struct Samples final : BlockBuffer {
  Samples() { values.reserve(Resampled::kRoom); }
  void clear() override {
    values.clear();
    pieces.clear();
  }
  BlockValues<int16_t> values;
  std::vector<size_t> pieces;  // (as the values resampled)
};

}  // namespace platform
