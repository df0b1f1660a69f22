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
#include "platform/sound/sound_file_writer.h"
#include "platform/sound/sound_sink.h"

namespace platform {

// A sound file that is written from the first sample on (tests and benchmarks).
std::unique_ptr<SoundSink> make_sound_file_sink(const std::string& path, bool keep_header_current = true);

// Why a sound file failed, for the program to word: its name, the errno of the first
// call that failed (0 where none says), and what became of the file; `lost`: the name
// no longer led to it when it was closed (its folder removed or renamed, say).
struct SoundFileFailure {
  std::string name;
  int error = 0;
  OutputFate fate;
  bool lost = false;
};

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
// reports it ("Sorry, can't write file " and output_name() on standard output, the
// failure() in a line on standard error) and ends the program with status 1. A file that is no longer there under its name when it is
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
  // Begins the file (a new one, or the one there emptied: OutputClaim::begin) and
  // writes the header and the samples kept so far. Once only. False when that fails
  // (as write()).
  [[nodiscard]] bool begin();
  // Closes the file without writing it, removing it if this sink created it.
  void abandon();

  // The first sound or silence plays: the next write (from whichever thread writes)
  // begins the file.
  void start() override;
  bool write(const int16_t* samples, size_t count) override;
  bool finish() override;
  std::string output_name() const override;
  // Whether a write or the finish has failed, and then why, for the program to word.
  bool failed() const { return writes_.failed(); }
  SoundFileFailure failure() const;
  void give_up() override;

 private:
  // Writes what is kept: every sample (`all`), or else what the format takes at a time.
  bool drain(bool all = false);
  // The new file takes the name once it begins validly (OutputClaim::replace).
  bool take_name();
  // Runs a step of the writer's: false, the file given up, when it fails; a lack of
  // storage gives the file up and goes on as std::bad_alloc.
  template <class Call>
  bool guarded(Call call);
  // Gives the file up: closes and removes it (OutputClaim::give_up), `error` kept as
  // the failure's unless one is already. Returns false, for the call that failed.
  bool fail(int error);

  std::string path_;
  const SoundFormat* format_;
  OutputClaim out_;
  FileWrites writes_;
  std::unique_ptr<SoundFileWriter> writer_;
  bool allowed_ = false;              // allow_writing()
  std::atomic<bool> started_{false};  // start()
  bool begun_ = false;
  bool closed_ = false;
  bool named_ = false;    // take_name()
  bool closing_ = false;  // finish() has written the last samples
  uint64_t samples_ = 0;  // written so far
  std::vector<int16_t> buffer_;
};

}  // namespace platform
