// The sound device through SDL2, paced by the device, or the host clock's pace when no
// device can be opened. Kept apart from the other sinks so that a program that never
// plays to a device does not load the sound libraries.
#include <SDL.h>
#include <alsa/asoundlib.h>

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/sound/sink_pacing.h"
#include "platform/sound/sound_sinks.h"

namespace platform {

namespace {

using pacing::Clock;
using pacing::kLeadSeconds;
using pacing::wait_for;

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// Silence queued behind the end of the sound before the device is closed. SDL hands
// its queue to the device in buffers of `samples`, and the sound server holds a
// couple of those more: the silence pushes the last of the sound through all of them.
constexpr double kDrainSeconds = 0.1;

class DeviceSink final : public SoundSink {
 public:
  explicit DeviceSink(const char* program) : program_(program) {}
  ~DeviceSink() override {
    if (device_) SDL_CloseAudioDevice(device_);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  void start() override {
    if (started_) return;
    started_ = true;
    if (open()) return;
    // On a terminal the line stands between the report's lines, which begin with their
    // CR LF: it takes the same form there.
    if (::isatty(2)) {
      std::fprintf(stderr, "\r\n%s: no sound device (%s): the sound goes nowhere", program_, SDL_GetError());
    } else {
      std::fprintf(stderr, "%s: no sound device (%s): the sound goes nowhere\n", program_, SDL_GetError());
    }
    std::fflush(stderr);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    initialised_ = false;
  }

  void write(const int16_t* samples, size_t count) override {
    if (!device_) {
      // Before the sound starts (only silence comes then), or with no device.
      clock_.take(count, kSinkRate);
      return;
    }
    // Once the lead is queued, one sleep until only kRefillSeconds of it are left.
    constexpr double kBytesPerSecond = kSinkRate * sizeof(int16_t);
    const Uint32 lead = static_cast<Uint32>(kLeadSeconds * kBytesPerSecond);
    if (const Uint32 queued = SDL_GetQueuedAudioSize(device_); playing_ && queued > lead)
      wait_for(std::chrono::duration<double>(queued / kBytesPerSecond - pacing::kRefillSeconds));
    SDL_QueueAudio(device_, samples, static_cast<Uint32>(count * sizeof(int16_t)));
    // The device plays from the moment the lead is queued, so that it never runs
    // out while the first samples come.
    if (!playing_ && SDL_GetQueuedAudioSize(device_) >= lead) play();
  }

  bool paced() const override { return true; }

  void finish() override {
    if (!device_) return;
    // The sound is heard to its end: silence behind it, and the queue played out.
    const std::vector<int16_t> silence(static_cast<size_t>(kDrainSeconds * kSinkRate));
    SDL_QueueAudio(device_, silence.data(), static_cast<Uint32>(silence.size() * sizeof(int16_t)));
    play();
    const auto until = Clock::now() + std::chrono::duration<double>(kLeadSeconds + kDrainSeconds + 0.5);
    while (SDL_GetQueuedAudioSize(device_) > 0 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The last buffer SDL took is still being played.
    std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<double>(buffer_) / kSinkRate));
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }

 private:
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
    buffer_ = have.samples;
    return true;  // paused until the lead is queued
  }
  void play() {
    if (playing_) return;
    SDL_PauseAudioDevice(device_, 0);
    playing_ = true;
  }

  const char* program_;
  bool started_ = false;
  bool initialised_ = false;
  SDL_AudioDeviceID device_ = 0;
  bool playing_ = false;
  unsigned buffer_ = 0;
  pacing::HostClockPace clock_;
};

}  // namespace

std::unique_ptr<SoundSink> make_device_sink(const char* program) { return std::make_unique<DeviceSink>(program); }

}  // namespace platform
