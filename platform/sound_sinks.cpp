#include "platform/sound_sinks.h"

#include <sndfile.h>

#include <chrono>
#include <vector>

#include "platform/sink_pacing.h"

namespace platform {

namespace {

using pacing::Clock;
using pacing::kLeadSeconds;
using pacing::wait_for;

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

}  // namespace

std::unique_ptr<SoundSink> make_silent_sink() { return std::make_unique<SilentSink>(); }
std::unique_ptr<SoundSink> make_wav_sink(const std::string& path, bool keep_header_current) {
  return std::make_unique<WavSink>(path, keep_header_current);
}
std::unique_ptr<SoundSink> make_discard_sink() { return std::make_unique<DiscardSink>(); }

}  // namespace platform
