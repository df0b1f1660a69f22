// The sound device through SDL2, opened when the sound starts and paced by the device.
// Kept in a library of its own (platform_device), so that a program that never plays
// to a device does not load the sound libraries.
#pragma once

#include <memory>

#include "platform/sound/sound_sink.h"

namespace platform {

// The sound device, opened by start(); the silent sink's pace before that, and after
// it when no device can be opened (`program` starts the one line that says so on
// standard error).
std::unique_ptr<SoundSink> make_device_sink(const char* program = "tapescan");

}  // namespace platform
