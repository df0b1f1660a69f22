#include "platform/sound/speaker_render.h"

#include <algorithm>

namespace platform {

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
  // The on-time before x, from the last change at or before x; `i` only moves forward
  // (by one or two changes a sample on every machine, so two steps are taken without
  // a branch).
  const auto on_before = [edges, first_on](size_t& i, int64_t x) {
    i += edges[i + 1].at <= x;
    i += edges[i + 1].at <= x;
    while (edges[i + 1].at <= x) [[unlikely]] ++i;
    const SpeakerEdge& e = edges[i];
    const int64_t on = -static_cast<int64_t>((i ^ first_on) & 1);  // all ones while on
    return e.on_before + ((x - e.at) & on);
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

}  // namespace platform
