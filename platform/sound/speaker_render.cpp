#include "platform/sound/speaker_render.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform {

namespace {
// The "on" counts among the 19 bits at `b` (each 0 or 1).
inline unsigned ones_in_19(const uint8_t* b) {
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

SpeakerRender::SpeakerRender(std::unique_ptr<SoundSink> sink, uint32_t window)
    : window_(window),
      start_(-static_cast<int64_t>(window / 2)),  // the window of sample 0 is centred on time 0
      share_(1.0f / static_cast<float>(window)),
      sound_(std::move(sink)) {}

void SpeakerRender::take(SpeakerPort& port, int64_t end, int64_t centre_end) {
  const SpeakerEdge* const edges = port.edges();  // ends with an entry in the far future
  const size_t first_on = static_cast<size_t>(port.on_from(0));
  const int64_t window = window_;
  const float share = share_;
  // The on-time before x, from the last change at or before x; `i` only moves forward.
  const auto on_before = [edges, first_on](size_t& i, int64_t x) {
    i += edges[i + 1].at <= x;
    while (edges[i + 1].at <= x) [[unlikely]] ++i;
    const SpeakerEdge& e = edges[i];
    return ((i ^ first_on) & 1) ? e.on_before + (x - e.at) : e.on_before;
  };
  size_t first = 0, last = 0;
  int64_t start = start_;
  // The last window start taken: its window ends by `end`, its centre lies before
  // `centre_end`.
  const int64_t limit = std::min(end - window, centre_end - window / 2 - 1);
  for (;;) {
    size_t n = 0;
    float* const out = positions_;
    while (n < kBatch && start <= limit) {
      const int64_t from = on_before(first, start);
      const int64_t on = on_before(last, start + window) - from;
      out[n++] = static_cast<float>(static_cast<int32_t>(on)) * share;
      start += static_cast<int64_t>(timing::kStepNum);
    }
    sound_.push(positions_, n);
    if (n < kBatch) break;
  }
  start_ = start;
  // The next window starts at or after the change at `first`.
  while (edges[first + 1].at <= start) ++first;
  port.forget(first);
}

void SpeakerRender::take_counts(const uint8_t* bits, int64_t first, int64_t end, int64_t centre_end) {
  constexpr int64_t kFine = static_cast<int64_t>(timing::kFine);
  constexpr int64_t kWindow = 19;
  // The window [at + part / kFine, + 19) takes bits at .. at + 19, the first and the
  // last in part: the exact on-time, in fine units, of a speaker that changes only at
  // whole counts.
  int64_t at = start_ >= 0 ? start_ / kFine : -((-start_ + kFine - 1) / kFine);
  int64_t part = start_ - at * kFine;
  const int64_t last = end - kWindow - 1;
  const int64_t start_end = centre_end * kFine - kWindow * kFine / 2;
  int64_t start = start_;
  for (;;) {
    size_t n = 0;
    while (n < kBatch && at <= last && start < start_end) {
      const uint8_t* b = bits + (at - first);
      const int64_t edge = static_cast<int64_t>(b[kWindow]) - static_cast<int64_t>(b[0]);
      positions_[n++] = static_cast<float>(static_cast<int32_t>(ones_in_19(b) * kFine + part * edge)) * share_;
      start += static_cast<int64_t>(timing::kStepNum);
      part += static_cast<int64_t>(timing::kStepNum) % kFine;
      at += static_cast<int64_t>(timing::kStepNum) / kFine;
      if (part >= kFine) {
        part -= kFine;
        ++at;
      }
    }
    sound_.push(positions_, n);
    if (n < kBatch) break;
  }
  start_ = start;
}

}  // namespace platform
