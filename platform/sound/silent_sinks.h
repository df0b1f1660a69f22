// Sinks that play nothing: one at the pace of the host clock, one at once.
#pragma once

#include <memory>

#include "platform/sound/sound_sink.h"

namespace platform {

// A sink that plays nothing but takes the samples at the pace of the host clock.
std::unique_ptr<SoundSink> make_silent_sink();
// Takes the samples and forgets them, at once (tests and benchmarks).
std::unique_ptr<SoundSink> make_discard_sink();

}  // namespace platform
