// The sound device through SDL2, paced by the device, or the silent sink when no
// device can be opened. Kept apart from the other sinks so that a program that
// never plays to a device does not load the sound libraries.
#include <SDL.h>
#include <alsa/asoundlib.h>

#include <cstdio>

#include "platform/sink_pacing.h"
#include "platform/sound_sinks.h"

namespace platform {

namespace {

using pacing::Clock;
using pacing::kLeadSeconds;
using pacing::wait_for;

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

class DeviceSink final : public SoundSink {
 public:
  // Opens the default device; false when there is none.
  bool open() {
    snd_lib_error_set_handler(&quiet_alsa);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    initialised_ = true;
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = kSinkRate;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 1024;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) return false;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  ~DeviceSink() override {
    if (device_) SDL_CloseAudioDevice(device_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void write(const int16_t* samples, size_t count) override {
    const Uint32 lead = static_cast<Uint32>(kLeadSeconds * kSinkRate) * sizeof(int16_t);
    while (SDL_GetQueuedAudioSize(device_) > lead) wait_for(std::chrono::milliseconds(2));
    SDL_QueueAudio(device_, samples, static_cast<Uint32>(count * sizeof(int16_t)));
  }
  void finish() override {
    // Let the queue play out (it holds at most the lead).
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    while (device_ && SDL_GetQueuedAudioSize(device_) > 0 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const char* error() const { return SDL_GetError(); }

 private:
  bool initialised_ = false;
  SDL_AudioDeviceID device_ = 0;
};

}  // namespace

std::unique_ptr<SoundSink> make_device_sink(const char* program) {
  auto device = std::make_unique<DeviceSink>();
  if (device->open()) return device;
  std::fprintf(stderr, "%s: no sound device (%s): the sound goes nowhere\n", program, device->error());
  std::fflush(stderr);
  device.reset();
  return make_silent_sink();
}

}  // namespace platform
