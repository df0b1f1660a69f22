// A 48 kHz mono sound file as a sink: WAV, RF64, FLAC, Ogg Vorbis, Ogg Opus, MP3, AIFF
// or AU, as the name's extension asks.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sound/output_claim.h"
#include "platform/sound/sound_sink.h"
#include "platform/sound/wav_container.h"

typedef struct sf_private_tag SNDFILE;

namespace platform {

class OggSerial;

// A sound file that is written from the first sample on (tests and benchmarks).
std::unique_ptr<SoundSink> make_sound_file_sink(const std::string& path, bool keep_header_current = true);

// How a sound file of one kind is written (sound_file_sink.cpp).
struct SoundFormat;

// A 48 kHz mono sound file, in the format that the name's extension asks for, compared
// without regard to case; a name without one gives WAV, and one with another extension
// is refused:
//
//   .wav (or none)   16-bit PCM WAV in its plain form (format tag 1), written here
//                    (wav_container.h); past 4 GiB of sound data it becomes RF64,
//                    which counts the data in 64 bits
//   .flac            FLAC, 16-bit, compression level 5
//   .ogg             Ogg Vorbis, VBR quality 5 (about 75 kbit/s for the speaker's sound)
//   .opus            Ogg Opus, VBR at 64 kbit/s, complexity 10
//   .mp3             MPEG-1 layer III, LAME VBR quality 2 (about 110 kbit/s), with the
//                    LAME tag that gives the exact length
//   .aiff .aif       16-bit PCM AIFF, at most 4 GiB of sound data (about 12.4 hours):
//                    sound past that fails as a full disk does
//   .au              16-bit PCM Sun/NeXT audio; past 2 GiB of data its header gives the
//                    size as unknown (to the end of the file)
//
// Ogg streams carry a fixed serial number instead of libsndfile's random one, so that
// the same sound always gives the same bytes (ogg_serial.h).
//
// The file is claimed (opened and locked: output_claim.h) when the sink is made, but
// not written until the owner has allowed it (allow_writing(): the voice file has
// opened, and is not this file) and the first sound or silence plays (start()); when
// none plays, until the finish() of a run that ends well. A run that ends before, or
// fails before any sound or silence has played, leaves an existing file as it was and
// removes one that it created. Samples that come before are kept in memory. A file
// that another sink holds locked is refused (SoundError) and left as it is. A file
// that was there is replaced by the new one once the new one begins validly (a WAV
// file's header written, a stream's first bytes), so that it is whole until then.
// A device or a pipe is written as it comes and never sought: a WAV file's header
// then says that its sizes are unknown, and a pipe takes only the formats that are
// never sought back to (WAV, Ogg, Opus).
//
// Every write is checked, the header's included. When one fails or falls short (a full
// disk, a file-size limit, an I/O error, a pipe's reader gone) the file is removed
// (or the old one left, when it had not been replaced yet) and the call returns
// false (once: the sink takes no more, and later calls do nothing); the owner then
// writes failure_report(), a CR LF, "Sorry, can't write file " and the name, to
// standard output, says failure_reason() in a line on standard error, and ends the
// program with status 1. A file that is no longer there under its name when it is
// finished (its folder removed or renamed, say) fails the same way, and the reason
// says where it went.
// A lack of storage on the way (libsndfile's own, or the room its encoders need)
// gives the file up as well, and throws std::bad_alloc.
class SoundFileSink final : public SoundSink {
 public:
  // Whether the name's extension is none, or one of the formats' (kKnownExtensions).
  static bool writes(const std::string& path);
  static constexpr const char* kKnownExtensions = ".wav (or none), .flac, .ogg, .opus, .mp3, .aiff, .aif, .au";

  // Claims `path` (OutputClaim), creating it when it does not exist. Throws SoundError,
  // whose text is the reason in words, when its extension is none of the formats', it
  // cannot be opened, or it names anything but a regular file, a character device or a
  // pipe, a pipe for a format that is sought back to (refused at once, reader or
  // not), or a file that another sink holds locked. With `keep_header_current` the header of a WAV,
  // AIFF or AU file is rewritten after every second of sound, so the file is valid at
  // any moment, even if the process is killed: nothing stands past what it counts but
  // the second being written. The
  // other formats are streams whose header has nothing to count or is completed when
  // the file is closed (FLAC's totals and checksum, MP3's LAME tag); up to then they
  // can be read as far as their last complete frame or page.
  explicit SoundFileSink(std::string path, bool keep_header_current = true);
  ~SoundFileSink() override;
  SoundFileSink(const SoundFileSink&) = delete;
  SoundFileSink& operator=(const SoundFileSink&) = delete;

  // The file opened is the one with this device and inode.
  bool is_file(dev_t device, ino_t inode) const;
  // The file may be written from the first sound or silence on.
  void allow_writing();
  // Empties the file and writes the header and the samples kept so far. Once only.
  // False when that fails (as write()).
  [[nodiscard]] bool begin();
  // Closes the file without writing it, removing it if this sink created it.
  void abandon();

  // The first sound or silence plays: the next write (from whichever thread writes)
  // begins the file.
  void start() override;
  bool write(const int16_t* samples, size_t count) override;
  bool finish() override;
  std::string failure_report() const override;
  // Whether a write or the finish has failed, and then why, in words: "OUT.wav: cannot
  // be written (No space left on device); the incomplete file is removed", "OUT.wav:
  // cannot be written (Broken pipe)" for a pipe, or where the file went.
  bool failed() const { return io_failed_; }
  std::string failure_reason() const;
  void give_up() override;

  // The file I/O of libsndfile, every call checked (public for the callbacks). The
  // pages of an Ogg stream pass through an OggSerial on their way to the file.
  int64_t io_length();
  int64_t io_seek(int64_t offset, int whence);
  int64_t io_read(void* buffer, int64_t count);
  int64_t io_write(const void* buffer, int64_t count);
  int64_t io_tell();

 private:
  struct PageOut;

  // Writes what is kept: every sample (`all`), or else what the format takes at a time.
  bool drain(bool all = false);
  // The WAV container's header, counting the samples written so far, at the file's start.
  bool write_wav_header();
  // A stream's header, sizes unknown, and the first samples after it (none at the end).
  bool write_stream_header(const void* samples, int64_t bytes);
  // The new file takes the name once it begins validly (OutputClaim::replace).
  bool take_name();
  // Checks that the file is still there under its name, and closes it.
  bool close_file();
  // Gives the file up: closes and removes it. Returns false, for the call that failed.
  bool fail();
  // Before a call into libsndfile: throws std::bad_alloc, the file given up, when
  // there is no room for what its encoders may take without checking (LAME's set-up).
  void need_room();
  // After a libsndfile call failed: throws std::bad_alloc, the file given up, when
  // that was for a lack of storage; else gives the file up and returns false.
  bool library_failed();
  // Writes `before`, then `buffer`, whole; returns the count of bytes written of both.
  int64_t write_all(const void* buffer, int64_t count, const void* before = nullptr, int64_t before_count = 0);

  std::string path_;
  const SoundFormat* format_;
  bool keep_header_current_;
  OutputClaim out_;
  SNDFILE* file_ = nullptr;
  bool allowed_ = false;              // allow_writing()
  std::atomic<bool> started_{false};  // start()
  bool begun_ = false;
  bool io_failed_ = false;
  int error_ = 0;  // the errno of the first call that failed
  bool closed_ = false;
  bool named_ = false;    // take_name()
  bool closing_ = false;  // finish() has written the last samples
  bool stream_header_owed_ = false;  // to a pipe or a device, before the first samples
  uint64_t samples_ = 0;  // written so far
  uint64_t written_ = 0;  // bytes, the header's included
  std::unique_ptr<OggSerial> ogg_;
  std::vector<int16_t> buffer_;
};

}  // namespace platform
