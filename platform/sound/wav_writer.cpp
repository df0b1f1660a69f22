// The WAV container of wav_container.h, written here: the header at the start, then
// the samples, little-endian. A regular file's header is rewritten after every second
// of sound (when the header is kept current) and at the end; any other output is
// never sought, and its header, which gives the sizes as unknown, goes with the first
// samples, in one write: a reader that looks at what first comes through a pipe to
// tell its kind (sox) finds more than the header.
#include <unistd.h>

#include <bit>

#include "platform/sound/sound_file_writer.h"
#include "platform/sound/sound_sink.h"
#include "platform/sound/wav_container.h"

namespace platform {
namespace {

class WavWriter final : public SoundFileWriter {
 public:
  WavWriter(FileWrites& out, bool keep_header_current) : out_(out), keep_header_current_(keep_header_current) {}

  bool begin() override {
    if (out_.file().regular()) return write_header();
    header_owed_ = true;
    return true;
  }

  bool write(int16_t* samples, size_t count) override {
    if constexpr (std::endian::native == std::endian::big) {
      for (size_t i = 0; i < count; ++i) {
        const auto s = static_cast<uint16_t>(samples[i]);
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(s << 8 | s >> 8));
      }
    }
    const auto bytes = static_cast<int64_t>(count * sizeof(int16_t));
    if (!(header_owed_ ? write_stream_header(samples, bytes) : out_.write(samples, bytes))) return false;
    samples_ += count;
    return !keep_header_current_ || !out_.file().regular() || write_header();
  }

  bool finish() override {
    if (out_.file().regular()) return write_header();
    return !header_owed_ || write_stream_header(nullptr, 0);
  }

 private:
  // The header counting the samples written so far, at the file's start.
  bool write_header() {
    const auto header = wav::header(samples_ * sizeof(int16_t), kSinkRate);
    const auto end = static_cast<off_t>(wav::kHeaderBytes + samples_ * sizeof(int16_t));
    if (::lseek(out_.fd(), 0, SEEK_SET) != 0) return out_.fail(errno);
    if (!out_.write(header.data(), wav::kHeaderBytes)) return false;
    return ::lseek(out_.fd(), end, SEEK_SET) == end || out_.fail(errno);
  }

  bool write_stream_header(const void* samples, int64_t bytes) {
    header_owed_ = false;
    const auto header = wav::stream_header(kSinkRate);
    return out_.write(samples, bytes, header.data(), wav::kHeaderBytes);
  }

  FileWrites& out_;
  bool keep_header_current_;
  bool header_owed_ = false;
  uint64_t samples_ = 0;
};

}  // namespace

std::unique_ptr<SoundFileWriter> make_wav_writer(FileWrites& out, const SoundFormat&, bool keep_header_current) {
  return std::make_unique<WavWriter>(out, keep_header_current);
}

}  // namespace platform
