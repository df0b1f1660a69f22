#include "platform/sound/silent_sinks.h"

#include "platform/sound/sink_pacing.h"

namespace platform {

namespace {

class DiscardSink final : public SoundSink {
 public:
  bool write(const int16_t*, size_t) override { return true; }
};

// Nothing plays; the samples are taken at the pace of the host clock, as a device
// would take them, so that the program runs in real time.
class SilentSink final : public SoundSink {
 public:
  bool write(const int16_t*, size_t count) override {
    pace_.take(count, kSinkRate);
    return true;
  }
  bool paced() const override { return true; }

 private:
  pacing::HostClockPace pace_;
};

}  // namespace

std::unique_ptr<SoundSink> make_silent_sink() { return std::make_unique<SilentSink>(); }
std::unique_ptr<SoundSink> make_discard_sink() { return std::make_unique<DiscardSink>(); }

}  // namespace platform
