#include "platform/sound_sinks.h"

#include <SDL.h>
#include <alsa/asoundlib.h>
#include <sndfile.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// At most this much sound is queued ahead of what has been heard.
constexpr double kLeadSeconds = 0.1;

// Sleeps in short pieces so that a signal is serviced within a few milliseconds.
void wait_for(std::chrono::duration<double> d) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(d);
  for (;;) {
    poll_signals();
    const auto left = until - Clock::now();
    if (left <= Clock::duration::zero()) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(5)));
  }
}

class DiscardSink final : public SoundSink {
 public:
  void write(const int16_t*, size_t) override {}
};

// Nothing plays; the samples are taken at the pace of the host clock, as a device
// would take them, so that the program runs in real time.
class SilentSink final : public SoundSink {
 public:
  void write(const int16_t*, size_t count) override {
    if (written_ == 0) start_ = Clock::now();
    written_ += count;
    const double ahead = static_cast<double>(written_) / kSinkRate -
                         std::chrono::duration<double>(Clock::now() - start_).count();
    if (ahead > kLeadSeconds) wait_for(std::chrono::duration<double>(ahead - kLeadSeconds));
  }

 private:
  Clock::time_point start_;
  uint64_t written_ = 0;
};

class WavSink final : public SoundSink {
 public:
  WavSink(const std::string& path, bool keep_header_current) {
    SF_INFO info{};
    info.samplerate = kSinkRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file_) throw SoundError("cannot create " + path + ": " + sf_strerror(nullptr));
    // The header follows every write, so the file is a valid WAV at any moment.
    if (keep_header_current) sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    buffer_.reserve(kBuffer);
  }
  ~WavSink() override { finish(); }

  void write(const int16_t* samples, size_t count) override {
    if (!file_) return;
    buffer_.insert(buffer_.end(), samples, samples + count);
    if (buffer_.size() >= kBuffer) drain();
  }
  void finish() override {
    if (!file_) return;
    drain();
    sf_close(file_);
    file_ = nullptr;
  }

 private:
  // One second of sound per write: libsndfile rewrites the header after each write
  // (about 80 us), so this keeps that below 0.01% of real time.
  static constexpr size_t kBuffer = kSinkRate;
  void drain() {
    if (!buffer_.empty()) sf_write_short(file_, buffer_.data(), static_cast<sf_count_t>(buffer_.size()));
    buffer_.clear();
  }
  SNDFILE* file_ = nullptr;
  std::vector<int16_t> buffer_;
};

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

std::unique_ptr<SoundSink> make_silent_sink() { return std::make_unique<SilentSink>(); }
std::unique_ptr<SoundSink> make_wav_sink(const std::string& path, bool keep_header_current) {
  return std::make_unique<WavSink>(path, keep_header_current);
}
std::unique_ptr<SoundSink> make_discard_sink() { return std::make_unique<DiscardSink>(); }

}  // namespace platform
