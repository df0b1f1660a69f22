// How the samples of a sound file reach the claimed file (output_claim.h), one way for
// each kind of file behind one interface, driven by the sound-file sink
// (sound_file_sink.h), which keeps the choice of format, the deferred start and the
// buffer:
//
//   make_wav_writer      the WAV container, written here (wav_container.h)
//   make_library_writer  FLAC, Ogg Vorbis, Ogg Opus, MP3, AIFF and AU, through
//                        libsndfile's encoders (library_writer.cpp)
//
// Every byte goes through FileWrites, which checks each write and keeps the first
// failure's errno: a writer returns false when a write has failed, and throws
// std::bad_alloc for a lack of storage (the sink then gives the file up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/sound/output_claim.h"

namespace platform {

// The claimed file's writes, every one checked.
class FileWrites {
 public:
  explicit FileWrites(OutputClaim& file) : file_(file) {}
  const OutputClaim& file() const { return file_; }
  int fd() const { return file_.fd(); }
  // Writes `before`, then `bytes`, whole (going on after a short write or a signal).
  // False when that fails or falls short: a full disk, a file-size limit, an I/O
  // error, a pipe's reader gone, or a pipe that takes nothing while a signal is
  // pending (EINTR: the signal ends the run).
  [[nodiscard]] bool write(const void* bytes, int64_t count, const void* before = nullptr, int64_t before_count = 0);
  // A failure found otherwise: `error` is kept, unless one is already. Returns false.
  bool fail(int error);
  bool failed() const { return failed_; }
  int error() const { return error_; }
  // The bytes written so far.
  uint64_t written() const { return written_; }

 private:
  OutputClaim& file_;
  bool failed_ = false;
  int error_ = 0;
  uint64_t written_ = 0;
};

class SoundFileWriter {
 public:
  virtual ~SoundFileWriter() = default;
  // The file's beginning: its header, or the encoder set up. False when that fails.
  [[nodiscard]] virtual bool begin() = 0;
  // The next samples (which the writer may change in place). False when that fails.
  [[nodiscard]] virtual bool write(int16_t* samples, size_t count) = 0;
  // After the last samples: the closing header or totals. False when that fails.
  [[nodiscard]] virtual bool finish() = 0;
  // The file is given up: nothing more of it is written.
  virtual void abandon() {}
};

// How one kind of sound file is written.
struct SoundFormat {
  const char* extensions[2];  // without the dot, in lower case
  std::unique_ptr<SoundFileWriter> (*make)(FileWrites& out, const SoundFormat& format, bool keep_header_current);
  int sf_format;  // libsndfile's format, for its writer
  // The header counts the samples and is brought up to date a second of sound at a
  // time. libsndfile's other formats would start their stream anew (Vorbis), refuse
  // (Opus), or have no header to count.
  bool header_counts;
  // SFC_SET_COMPRESSION_LEVEL, or < 0 for the library's own. The bitrate is variable:
  // the default of libopus and of libsndfile's MP3 encoder.
  double level;
  bool ogg;  // an Ogg stream, whose serial number is fixed on the way out
  uint64_t max_samples;  // what the header can count, or 0 for no limit
  // Written from start to end, never sought back to: a pipe takes it.
  bool streams;
};

std::unique_ptr<SoundFileWriter> make_wav_writer(FileWrites& out, const SoundFormat& format, bool keep_header_current);
std::unique_ptr<SoundFileWriter> make_library_writer(FileWrites& out, const SoundFormat& format, bool keep_header_current);

}  // namespace platform
