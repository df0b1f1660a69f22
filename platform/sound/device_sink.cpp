// The sound device through SDL2, paced by the device, or the host clock's pace when no
// device can be opened. Kept apart from the other sinks so that a program that never
// plays to a device does not load the sound libraries.
#include <SDL.h>
#include <alsa/asoundlib.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/host/terminal.h"
#include "platform/sound/device_sink.h"
#include "platform/sound/sink_pacing.h"

namespace platform {

namespace {

using pacing::Clock;
using pacing::wait_for;
using Seconds = std::chrono::duration<double>;

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

// The device's buffer asked for, in samples (85 ms). SDL takes the queued sound from
// the queue a whole buffer at a time and hands it to the sound server, which is asked
// to hold one buffer (a PulseAudio server holds at most that much, often less). The
// server's wake-ups, and with them those of SDL's thread, come a few times a buffer:
// the larger the buffer, the fewer.
constexpr int kBufferSamples = 4096;

// A margin for a late wake-up of the machine's thread.
constexpr double kMarginSeconds = 0.025;

constexpr double kBytesPerSecond = kSinkRate * sizeof(int16_t);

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
    // Where it shows among the report's lines (a terminal, or one file or pipe with
    // standard output), the line stands between them, which begin with their CR LF: it
    // takes the same form there.
    if (error_joins_output()) {
      std::fprintf(stderr, "\r\n%s: no sound device (%s): the sound goes nowhere", program_, SDL_GetError());
    } else {
      std::fprintf(stderr, "%s: no sound device (%s): the sound goes nowhere\n", program_, SDL_GetError());
    }
    std::fflush(stderr);
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    initialised_ = false;
  }

  bool write(const int16_t* samples, size_t count) override {
    if (!device_) {
      // Before the sound starts (only silence comes then), or with no device.
      clock_.take(count, kSinkRate);
      return true;
    }
    // The device takes a buffer from the queue once a buffer's time. Once the queue
    // holds two buffers and the margin, one sleep for a buffer's time: the device takes
    // one buffer in it, or two when a take or the wake-up comes late, and each finds a
    // whole buffer queued.
    if (const Uint32 queued = SDL_GetQueuedAudioSize(device_); playing_ && queued > lead_)
      wait_for(Seconds((queued - refill_) / kBytesPerSecond));
    SDL_QueueAudio(device_, samples, static_cast<Uint32>(count * sizeof(int16_t)));
    // The device plays from the moment the lead is queued, so that it never runs
    // out while the first samples come.
    if (!playing_ && SDL_GetQueuedAudioSize(device_) >= lead_) play();
    return true;
  }

  bool paced() const override { return true; }

  bool finish() override {
    if (!device_) return true;
    play();
    // The sound is heard to its end: the device takes the queue to its last sample
    // (the last buffer is filled up with silence)...
    const double buffer = static_cast<double>(buffer_bytes_) / kBytesPerSecond;
    const auto until = Clock::now() + Seconds(SDL_GetQueuedAudioSize(device_) / kBytesPerSecond + 2.0);
    for (Uint32 queued; (queued = SDL_GetQueuedAudioSize(device_)) > 0 && Clock::now() < until;) {
      // Queued beyond the one buffer that the last take will find, and after that in
      // short steps.
      wait_for(Seconds(std::max(queued / kBytesPerSecond - buffer, 0.005)));
    }
    // ...and plays out the buffer it took last and the sound server's, at most one more.
    wait_for(Seconds(2 * buffer));
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    return true;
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
    want.samples = kBufferSamples;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) return false;
    buffer_bytes_ = have.size;
    lead_ = 2 * buffer_bytes_ + static_cast<Uint32>(kMarginSeconds * kBytesPerSecond);
    refill_ = lead_ - buffer_bytes_;
    // The device starts on a buffer of silence. A sound server that takes a stream's
    // first samples rewinds into what it had already mixed without them, and what
    // records its output (a PulseAudio sink's monitor) then misses up to that much of
    // the stream's start: of the silence, not of the sound.
    const std::vector<Uint8> silence(buffer_bytes_, have.silence);
    SDL_QueueAudio(device_, silence.data(), buffer_bytes_);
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
  Uint32 buffer_bytes_ = 0;  // the device's buffer
  Uint32 lead_ = 0;          // queued at most, then a buffer's sleep
  Uint32 refill_ = 0;
  pacing::HostClockPace clock_;
};

}  // namespace

std::unique_ptr<SoundSink> make_device_sink(const char* program) { return std::make_unique<DeviceSink>(program); }

}  // namespace platform
