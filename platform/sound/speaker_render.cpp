#include "platform/sound/speaker_render.h"

#include <bit>
#include <cstring>

namespace platform {

namespace {
// The window of sample 0, centred on count 0, starts kRenderWindow / 2 counts before it.
constexpr int64_t kFirstWindow = -static_cast<int64_t>(timing::kRenderWindow * timing::kStepDen / 2);
constexpr int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

static_assert(timing::kRenderWindow == 19);
// The "on" counts among the 19 bits at `b` (each 0 or 1).
inline unsigned ones_in_window(const uint8_t* b) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t w0, w1;
    uint32_t w2;
    std::memcpy(&w0, b, 8);
    std::memcpy(&w1, b + 8, 8);
    std::memcpy(&w2, b + 16, 4);
    const uint64_t lanes = w0 + w1 + (w2 & 0xFFFFFF);  // each byte at most 3
    return static_cast<unsigned>((lanes * 0x0101010101010101u) >> 56);
  } else {
    unsigned on = 0;
    for (int k = 0; k < 19; ++k) on += b[k];
    return on;
  }
}
}  // namespace

SpeakerRender::SpeakerRender(std::unique_ptr<SoundSink> sink)
    : window_(floor_div(kFirstWindow, timing::kStepDen)),
      window_part_(static_cast<uint64_t>(kFirstWindow - window_ * static_cast<int64_t>(timing::kStepDen))),
      sound_(std::move(sink)) {}

void SpeakerRender::take(const uint8_t* bits, int64_t first, uint64_t end, uint64_t centre_end) {
  constexpr int64_t kDen = timing::kStepDen;
  constexpr int64_t kWindow = timing::kRenderWindow;
  // One "on" count in the window, as a share of its 19 * kStepDen parts.
  constexpr float kShare = 1.0f / static_cast<float>(kWindow * kDen);
  // The window [at + part / kDen, + 19) takes bits at .. at + 19, the first and the
  // last in part; its centre lies at start + 19 / 2.
  int64_t at = window_;
  int64_t part = static_cast<int64_t>(window_part_);
  int64_t start = at * kDen + part;  // in 1/kStepDen counts
  const int64_t last = static_cast<int64_t>(end) - kWindow - 1;
  const int64_t start_end = static_cast<int64_t>(centre_end) * kDen - kWindow * kDen / 2;
  for (;;) {
    size_t n = 0;
    while (n < kBatch && at <= last && start < start_end) {
      const uint8_t* b = bits + (at - first);
      const int64_t edge = static_cast<int64_t>(b[kWindow]) - static_cast<int64_t>(b[0]);
      positions_[n++] = static_cast<float>(static_cast<int32_t>(ones_in_window(b) * kDen + part * edge)) * kShare;
      start += static_cast<int64_t>(timing::kStepNum);
      part += static_cast<int64_t>(timing::kStepNum % timing::kStepDen);
      at += static_cast<int64_t>(timing::kStepNum / timing::kStepDen);
      if (part >= kDen) {
        part -= kDen;
        ++at;
      }
    }
    sound_.push(positions_, n);
    if (n < kBatch) break;
  }
  window_ = at;
  window_part_ = static_cast<uint64_t>(part);
}

}  // namespace platform
