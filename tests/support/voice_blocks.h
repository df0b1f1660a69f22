// Voice blocks for the playback's tests: voice at a rate (a tone whose loudness
// changes every 700 samples, so that the halving's gain moves, with some noise), or a
// silence.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "voc/voc_data.h"

namespace voc_test {

// A voice block of `length` samples at `rate` (packed: as stored), or for rate 0 a
// silence of `units` 4096ths of a second.
struct BlockShape {
  int rate;
  long long length;
  uint32_t units = 0;
  VOC_DATA::PACKING pack = VOC_DATA::PACKING::UNPACKED;
};

// The block; `seed` goes on from one block to the next.
inline std::unique_ptr<VOC_DATA::VOICE_BLOCK> voice_block(const BlockShape& s, uint32_t& seed) {
  auto b = std::make_unique<VOC_DATA::VOICE_BLOCK>();
  if (s.rate == 0) {
    b->SET_SILENCE({static_cast<int32_t>(s.units)});
    return b;
  }
  b->SET_VOICE(VOC_DATA::BLOCK_KIND::VOICE_DATA, s.length, s.rate, s.pack);
  for (long long i = 0; i < s.length; ++i) {
    seed = seed * 1103515245 + 12345;
    const double loud = (i / 700) % 2 ? 110 : 25;
    const double v = 128 + loud * std::sin(static_cast<double>(i) * 0.21) + static_cast<double>(seed >> 28);
    b->SAMPLES()[static_cast<size_t>(i)] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
  }
  return b;
}

}  // namespace voc_test
