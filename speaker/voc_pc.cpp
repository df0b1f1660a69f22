#include "speaker/voc_pc.h"

#include <array>
#include <cstdint>

#include "platform/pc/installed_pc.h"
#include "platform/pc/built_in_pc.h"
#include "platform/pc/virtual_pc.h"
#include "speaker/segments.h"

namespace VOC_PC {

namespace {

// One clipped value: the part cut off is carried into the next value, and the clip
// score rises by 10 for a clip and falls by 1 otherwise. (Without a branch: whether a
// value clips follows the sound, and a guess at it would often be wrong.)
inline int CLIP(int v, int& CARRY, int& CLIP_SCORE) {
  const int above = v < 0 ? 0 : v;
  const int clipped = above > 255 ? 255 : above;
  CARRY = v - clipped;  // v below 0, v - 255 above 255, else 0: not 0 exactly when clipped
  CLIP_SCORE += CARRY != 0 ? 10 : -1;
  return clipped;
}

// A clipped value (0 to 255) as a level code: q = (v + 7) div 16, at most 15; the
// speaker is on for q of every 16 writes.
constexpr int LEVEL_CODE(int v) {
  int q = (v + 7) / 16;
  if (q == 16) q = 15;
  return q >= 8 ? q - 8 : 15 - q;
}
// The same for every clipped value, looked up.
constexpr auto CODES = [] {
  std::array<uint8_t, 256> codes{};
  for (int v = 0; v < 256; ++v) codes[v] = static_cast<uint8_t>(LEVEL_CODE(v));
  return codes;
}();
inline int CODE_OF(int v) { return CODES[static_cast<uint8_t>(v)]; }

}  // namespace

void HALVE(VOC_DATA::VOICE_BLOCK& BLOCK, bool AUTO_GAIN) {
  ROUTINE("VOC_PC.HALVE");
  using VOC_DATA::PACKING;
  AT if (BLOCK.KIND() != VOC_DATA::BLOCK_KIND::VOICE_DATA) RAISE(CONSTRAINT_ERROR, VOC_DATA::CODE(BLOCK.KIND()));
  AT if (BLOCK.PACK() != PACKING::UNPACKED) return;
  AT BLOCK.PACK() = PACKING::HALVED;
  const int n = (static_cast<int>(BLOCK.LENGTH()) - 1) / 2;  // toward zero: 0, 1 and 2 give 0
  AT BLOCK.LENGTH() = n;
  int GAIN = 8;
  int CARRY = 0;
  int CLIP_SCORE = 0;
  AT const int SCORE_LIMIT = (static_cast<int>(BLOCK.RATE()) * 819 + 2048) / 4096;
  AT uint8_t* const SAMPLES = BLOCK.SAMPLES().data();  // SAMPLES(j) is SAMPLES[j - 1]
  int j = 1;
  for (int i = 1; i <= n; ++i) {
    const int x = CLIP(GAIN * (SAMPLES[j] - SAMPLES[j - 1]) + 128 + CARRY, CARRY, CLIP_SCORE);
    ++j;
    const int y = CLIP(GAIN * (SAMPLES[j] - SAMPLES[j - 1]) + 128 + CARRY, CARRY, CLIP_SCORE);
    ++j;
    if (AUTO_GAIN) {
      if (CLIP_SCORE >= SCORE_LIMIT) {
        if (GAIN > 4) --GAIN;
        CLIP_SCORE = 0;
      } else if (CLIP_SCORE <= -SCORE_LIMIT) {
        if (GAIN < 32) ++GAIN;
        CLIP_SCORE = 0;
      }
    } else {
      CLIP_SCORE = 0;
      GAIN = 8;
    }
    SAMPLES[i - 1] = static_cast<uint8_t>(CODE_OF(x) * 16 + CODE_OF(y));
  }
}

void PLAY(VOC_DATA::VOICE_BLOCK& BLOCK) {
  if (SEGMENTS::RENDER* const render = SEGMENTS::RECORDING()) [[unlikely]] return render->play(BLOCK);
  platform::pc().drive([&BLOCK](auto& hw) { PLAY(hw, BLOCK); });
}

BOUNDARY SAVED(const platform::VirtualPc& pc) { return BOUNDARY{pc.state(), PC_SOUND::STATE, CLOCK::STATE}; }

void RESUME(platform::VirtualPc& pc, const BOUNDARY& state) {
  pc.resume(state.MACHINE);
  PC_SOUND::STATE = state.SOUND;
  CLOCK::STATE = state.TIME;
}

}  // namespace VOC_PC
