#include "platform/sound/sound_file_sink.h"

#include <sndfile.h>
#include <strings.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "platform/host/process.h"
#include "platform/sound/ogg_serial.h"
#include "platform/sound/wav_container.h"

namespace platform {

// How one kind of sound file is written through libsndfile, or here.
struct SoundFormat {
  const char* extensions[2];  // without the dot, in lower case
  int sf_format;  // 0: the WAV container, written here (wav_container.h)
  // libsndfile can bring the header up to date after every write. The others would
  // start their stream anew (Vorbis), refuse (Opus), or have no header to count.
  bool header_counts;
  // SFC_SET_COMPRESSION_LEVEL, or < 0 for the library's own. The bitrate is variable:
  // the default of libopus and of libsndfile's MP3 encoder.
  double level;
  bool ogg;  // an Ogg stream, whose serial number is fixed on the way out
  uint64_t max_samples;  // what the header can count, or 0 for no limit
  // Written from start to end, never sought back to: a pipe takes it.
  bool streams;
};

namespace {

// libsndfile maps an Opus compression level linearly to 6 kbit/s (1.0) ... 256 kbit/s
// (0.0) per channel, rounding down: half a bit/s more keeps the rate whole.
constexpr double opus_level(int bits_per_second) { return 1.0 - (bits_per_second - 6000 + 0.5) / 250000.0; }

// The formats by extension; the first is taken for a name without one.
//   WAV     PCM, RF64 past 4 GiB of data: written here, not by libsndfile
//           (wav_container.h says why)
//   FLAC    libsndfile's default level, 5
//   Vorbis  quality 0.5 (libsndfile's level is 1 - quality)
//   Opus    64 kbit/s
//   MP3     LAME's VBR quality 2 (libsndfile's level times 10)
//   AIFF    counts its bytes in 32 bits: at most 4 GiB, less its header (54 bytes)
//           and some room
constexpr SoundFormat kFormats[] = {
    {{"wav", nullptr}, 0, true, -1, false, 0, true},
    {{"flac", nullptr}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, -1, false, 0, false},
    {{"ogg", nullptr}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, 0.5, true, 0, true},
    {{"opus", nullptr}, SF_FORMAT_OGG | SF_FORMAT_OPUS, false, opus_level(64000), true, 0, true},
    {{"mp3", nullptr}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false, 0.2, false, 0, false},
    {{"aiff", "aif"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true, -1, false, (uint64_t{1} << 31) - 512, false},
    {{"au", nullptr}, SF_FORMAT_AU | SF_FORMAT_PCM_16, true, -1, false, 0, false},
};

// The format for a name, or null for an extension that is none of them.
const SoundFormat* format_for(const std::string& path);

const SoundFormat& checked_format(const std::string& path) {
  const SoundFormat* format = format_for(path);
  if (!format) throw SoundError(std::string("not a kind of sound file this program writes (") + SoundFileSink::kKnownExtensions + ")");
  return *format;
}

const SoundFormat* format_for(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  if (ext.size() <= 1) return &kFormats[0];  // none, or only the dot
  for (const SoundFormat& f : kFormats) {
    for (const char* e : f.extensions) {
      if (e && ::strcasecmp(ext.c_str() + 1, e) == 0) return &f;
    }
  }
  return nullptr;
}

// One second of sound per write: libsndfile rewrites the header after each write
// (about 80 us), so this keeps that below 0.01% of real time. A file whose header
// counts is written exactly a second at a time, so that its header is never more than
// a second behind; a stream takes what has come, a second or more.
constexpr size_t kWavBuffer = kSinkRate;

sf_count_t vio_length(void* self) { return static_cast<SoundFileSink*>(self)->io_length(); }
sf_count_t vio_seek(sf_count_t offset, int whence, void* self) {
  return static_cast<SoundFileSink*>(self)->io_seek(offset, whence);
}
sf_count_t vio_read(void* buffer, sf_count_t count, void* self) {
  return static_cast<SoundFileSink*>(self)->io_read(buffer, count);
}
sf_count_t vio_write(const void* buffer, sf_count_t count, void* self) {
  return static_cast<SoundFileSink*>(self)->io_write(buffer, count);
}
sf_count_t vio_tell(void* self) { return static_cast<SoundFileSink*>(self)->io_tell(); }

}  // namespace

// The file's writes, for the pages of an Ogg stream.
struct SoundFileSink::PageOut final : OggSerial::Out {
  explicit PageOut(SoundFileSink& sink) : sink(sink) {}
  bool write(const void* bytes, int64_t count) override { return sink.write_all(bytes, count) == count; }
  SoundFileSink& sink;
};

bool SoundFileSink::writes(const std::string& path) { return format_for(path) != nullptr; }

SoundFileSink::SoundFileSink(std::string path, bool keep_header_current)
    : path_(std::move(path)),
      format_(&checked_format(path_)),
      keep_header_current_(keep_header_current),
      out_(path_, format_->streams ? "" : "a pipe, which takes WAV, Ogg and Opus: the other formats are sought back to when they are finished") {
  try {
    // A second and what one write may bring past it (the sound chain's blocks are
    // shorter): the buffer never grows, and only the pages it fills are taken in.
    buffer_.reserve(2 * kWavBuffer);
  } catch (const std::bad_alloc&) {
    out_.give_up();
    throw;
  }
}

// The owner finishes the sink and hears of a failure there; one that never did keeps
// what was written, as far as the file can be finished.
SoundFileSink::~SoundFileSink() {
  if (!closed_) (void)finish();
}

bool SoundFileSink::is_file(dev_t device, ino_t inode) const { return out_.is_file(device, inode); }

void SoundFileSink::allow_writing() { allowed_ = true; }

void SoundFileSink::start() { started_.store(true, std::memory_order_release); }

bool SoundFileSink::begin() {
  if (begun_ || closed_) return true;
  begun_ = true;
  // A new file, or the one there emptied (OutputClaim::begin); it takes the name once
  // it begins validly.
  if (!out_.begin()) return fail();
  if (format_->sf_format == 0) {
    // Only a regular file is sought back to. To any other the header says that the
    // sizes are unknown (wav_container.h), and goes with the first samples, in one
    // write: a reader that looks at what first comes through a pipe to tell its kind
    // (sox) finds more than the header.
    if (!out_.regular()) {
      stream_header_owed_ = true;
      return drain();
    }
    return write_wav_header() && take_name() && drain();
  }
  SF_VIRTUAL_IO io{vio_length, vio_seek, vio_read, vio_write, vio_tell};
  SF_INFO info{};
  info.samplerate = kSinkRate;
  info.channels = 1;
  info.format = format_->sf_format;
  if (format_->ogg) ogg_ = std::make_unique<OggSerial>();
  need_room();
  file_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
  if (!file_ || io_failed_) return library_failed();
  if (format_->level >= 0) {
    double level = format_->level;
    sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  if (keep_header_current_ && format_->header_counts) sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  return take_name() && drain();
}

bool SoundFileSink::take_name() {
  // libsndfile writes a stream's beginning with its first samples (and LAME only once
  // it has a frame): the file takes the name once something of it is there, or when
  // it is finished.
  if (named_ || (written_ == 0 && !closing_)) return true;
  named_ = true;
  return out_.replace() || fail();
}

void SoundFileSink::abandon() {
  if (closed_) return;
  closed_ = true;
  out_.give_up();
}

bool SoundFileSink::write(const int16_t* samples, size_t count) {
  if (closed_) return true;
  buffer_.insert(buffer_.end(), samples, samples + count);
  // (start() comes after allow_writing(), on the machine's thread.)
  if (!begun_ && started_.load(std::memory_order_acquire) && allowed_) return begin();
  if (begun_ && buffer_.size() >= kWavBuffer) return drain();
  return true;
}

bool SoundFileSink::finish() {
  if (closed_) return true;
  if (!begun_) {
    // No sound or silence has played. A run that ends well still has its file (a
    // listing without sound); one that fails, or may not write it, leaves none, and a
    // file that was there as it was found.
    if (!allowed_ || (!started_.load(std::memory_order_acquire) && ending_status() > 0)) {
      abandon();
      return true;
    }
    if (!begin()) return false;
  }
  if (!drain(true)) return false;
  closing_ = true;
  if (format_->sf_format == 0) {
    if (out_.regular() && !write_wav_header()) return false;
    if (stream_header_owed_ && !write_stream_header(nullptr, 0)) return fail();
    return take_name() && close_file();
  }
  const int error = sf_close(file_);
  file_ = nullptr;
  // An Ogg page that never got its body would be lost.
  if (error != 0 || io_failed_ || (ogg_ && ogg_->held() != 0)) return fail();
  ogg_.reset();
  return take_name() && close_file();
}

bool SoundFileSink::close_file() {
  closed_ = true;
  if (out_.close()) return true;
  // The name no longer leads to the file (OutputClaim::close), or the close failed.
  if (error_ == 0) error_ = errno;
  io_failed_ = true;
  return false;
}

bool SoundFileSink::drain(bool all) {
  // A header that counts is brought up to date after every write: the sound goes to
  // libsndfile, or into the WAV container, a second at a time. A stream takes all that
  // has come at once.
  const size_t piece = format_->header_counts ? kWavBuffer : std::max<size_t>(buffer_.size(), 1);
  size_t done = 0;
  for (;;) {
    const size_t left = buffer_.size() - done;
    const size_t count = left >= piece ? piece : all ? left : 0;
    if (count == 0) break;
    // Sound that the header could not count fails as a full disk would.
    if (format_->max_samples != 0 && samples_ + count > format_->max_samples) {
      error_ = EFBIG;
      return fail();
    }
    if (format_->sf_format == 0) {
      // The samples as they are on a little-endian host, and the header counting them.
      int16_t* const samples = buffer_.data() + done;
      if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = 0; i < count; ++i) {
          const auto s = static_cast<uint16_t>(samples[i]);
          samples[i] = static_cast<int16_t>(static_cast<uint16_t>(s << 8 | s >> 8));
        }
      }
      const auto bytes = static_cast<int64_t>(count * sizeof(int16_t));
      if (stream_header_owed_ ? !write_stream_header(samples, bytes) : write_all(samples, bytes) != bytes) return fail();
      samples_ += count;
      if (keep_header_current_ && out_.regular() && !write_wav_header()) return false;
    } else {
      need_room();
      const auto n = static_cast<sf_count_t>(count);
      if (sf_write_short(file_, buffer_.data() + done, n) != n || io_failed_) return library_failed();
      samples_ += count;
      if (!take_name()) return false;
    }
    done += count;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
  return true;
}

bool SoundFileSink::write_wav_header() {
  const auto header = wav::header(samples_ * sizeof(int16_t), kSinkRate);
  const auto end = static_cast<off_t>(wav::kHeaderBytes + samples_ * sizeof(int16_t));
  if (::lseek(out_.fd(), 0, SEEK_SET) != 0 || write_all(header.data(), wav::kHeaderBytes) != wav::kHeaderBytes ||
      ::lseek(out_.fd(), end, SEEK_SET) != end) {
    return fail();
  }
  return true;
}

bool SoundFileSink::write_stream_header(const void* samples, int64_t bytes) {
  stream_header_owed_ = false;
  const auto header = wav::stream_header(kSinkRate);
  return write_all(samples, bytes, header.data(), wav::kHeaderBytes) == wav::kHeaderBytes + bytes;
}

bool SoundFileSink::fail() {
  if (error_ == 0) error_ = errno;  // that of the call that failed, when no write did
  io_failed_ = true;  // from here on libsndfile's writes go nowhere
  if (file_) sf_close(file_);
  file_ = nullptr;
  closed_ = true;
  out_.give_up();
  return false;
}

// LAME sets itself up at the first write (lame_init_params) and libvorbis its
// analysis, neither checking every allocation there: the room they take, with a
// margin, is asked for before every call into libsndfile.
constexpr size_t kLibraryRoom = size_t{512} << 10;
constexpr size_t kVorbisRoom = size_t{1536} << 10;

void SoundFileSink::need_room() {
  const bool vorbis = (format_->sf_format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
  if (room_for(vorbis ? kVorbisRoom : kLibraryRoom)) return;
  (void)fail();
  throw std::bad_alloc();
}

bool SoundFileSink::library_failed() {
  // (libsndfile names its errors only in words: "Internal malloc () failed.")
  const bool storage = !io_failed_ && std::strstr(sf_strerror(file_), "malloc") != nullptr;
  (void)fail();
  if (storage) throw std::bad_alloc();
  return false;
}

void SoundFileSink::give_up() {
  if (closed_) return;
  if (!begun_) {
    abandon();  // a file that was there is left as it was found
    return;
  }
  (void)fail();
}

std::string SoundFileSink::failure_report() const { return "\r\nSorry, can't write file " + path_; }

std::string SoundFileSink::failure_reason() const {
  if (out_.lost()) return path_ + ": is no longer there under that name: " + out_.fate();
  const std::string why = error_ != 0 ? std::string(" (") + std::strerror(error_) + ")" : std::string();
  return path_ + ": cannot be written" + why + out_.fate();
}

// A pipe is never sought: where it stands is the count of bytes written, and only a
// seek to there is answered (libsndfile makes such seeks).
int64_t SoundFileSink::io_length() {
  if (out_.pipe()) return static_cast<int64_t>(written_);
  struct stat st{};
  if (::fstat(out_.fd(), &st) != 0) {
    io_failed_ = true;
    return -1;
  }
  return st.st_size;
}

int64_t SoundFileSink::io_seek(int64_t offset, int whence) {
  if (io_failed_) return offset;
  if (ogg_ && ogg_->held() != 0) {
    io_failed_ = true;  // a page would be left half written
    return -1;
  }
  if (out_.pipe()) {
    const auto at = static_cast<int64_t>(written_);
    if ((whence == SEEK_SET ? offset : at + offset) == at) return at;
    io_failed_ = true;
    if (error_ == 0) error_ = ESPIPE;
    return -1;
  }
  const off_t at = ::lseek(out_.fd(), offset, whence);
  if (at < 0) {
    io_failed_ = true;
    if (error_ == 0) error_ = errno;
  }
  return at;
}

int64_t SoundFileSink::io_read(void* buffer, int64_t count) {
  if (io_failed_) return 0;
  ssize_t n;
  do n = ::read(out_.fd(), buffer, static_cast<size_t>(count));
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    io_failed_ = true;
    return 0;
  }
  return n;
}

int64_t SoundFileSink::io_write(const void* buffer, int64_t count) {
  if (io_failed_) return count;  // the file is being given up
  if (!ogg_) return write_all(buffer, count);
  PageOut out(*this);
  if (!ogg_->pass(buffer, count, out)) {
    io_failed_ = true;  // a write failed, or bytes that are no page (they cannot be renumbered)
    return 0;
  }
  return count;
}

int64_t SoundFileSink::write_all(const void* buffer, int64_t count, const void* before, int64_t before_count) {
  const char* const parts[2] = {static_cast<const char*>(before), static_cast<const char*>(buffer)};
  const int64_t counts[2] = {before_count, count};
  int64_t done = 0;  // of both
  while (done < before_count + count) {
    iovec io[2];
    int n_io = 0;
    for (int i = 0, start = 0; i < 2; start += static_cast<int>(counts[i]), ++i) {
      const int64_t skip = std::max<int64_t>(done - start, 0);
      if (skip >= counts[i]) continue;
      io[n_io++] = {const_cast<char*>(parts[i]) + skip, static_cast<size_t>(counts[i] - skip)};
    }
    const ssize_t n = ::writev(out_.fd(), io, n_io);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      io_failed_ = true;  // a full disk, a file-size limit, an I/O error, a reader gone
      if (error_ == 0) error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  written_ += static_cast<uint64_t>(done);
  return done;
}

int64_t SoundFileSink::io_tell() {
  if (io_failed_) return 0;
  const off_t at = out_.pipe() ? static_cast<off_t>(written_) : ::lseek(out_.fd(), 0, SEEK_CUR);
  if (at < 0) {
    io_failed_ = true;
    if (error_ == 0) error_ = errno;
    return -1;
  }
  return at + (ogg_ ? ogg_->held() : 0);  // where libsndfile's next byte will go
}

std::unique_ptr<SoundSink> make_sound_file_sink(const std::string& path, bool keep_header_current) {
  auto sink = std::make_unique<SoundFileSink>(path, keep_header_current);
  sink->allow_writing();
  sink->start();
  if (!sink->begin()) throw SoundError("cannot write " + path);
  return sink;
}

}  // namespace platform
