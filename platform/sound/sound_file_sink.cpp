#include "platform/sound/sound_file_sink.h"

#include <fcntl.h>
#include <sndfile.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    {{"wav", nullptr}, 0, true, -1, false, 0},
    {{"flac", nullptr}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, -1, false, 0},
    {{"ogg", nullptr}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, 0.5, true, 0},
    {{"opus", nullptr}, SF_FORMAT_OGG | SF_FORMAT_OPUS, false, opus_level(64000), true, 0},
    {{"mp3", nullptr}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false, 0.2, false, 0},
    {{"aiff", "aif"}, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true, -1, false, (uint64_t{1} << 31) - 512},
    {{"au", nullptr}, SF_FORMAT_AU | SF_FORMAT_PCM_16, true, -1, false, 0},
};

// The format for a name, or null for an extension that is none of them.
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
    : path_(std::move(path)), format_(format_for(path_)), keep_header_current_(keep_header_current) {
  if (!format_) throw SoundError(std::string("not a kind of sound file this program writes (") + kKnownExtensions + ")");
  // Non-blocking, so that a FIFO is refused at once, with or without a reader. An
  // existing file is opened as it is; only a file that is not there is created.
  constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
    fd_ = ::open(path_.c_str(), kFlags);
    if (fd_ >= 0 || errno != ENOENT) break;
    fd_ = ::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
    if (fd_ >= 0) created_ = true;
    else if (errno != EEXIST) break;  // EEXIST: made by someone else meanwhile
  }
  if (fd_ < 0) throw SoundError(std::strerror(errno));
  struct stat st{};
  const bool known = ::fstat(fd_, &st) == 0;
  regular_ = known && S_ISREG(st.st_mode);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  if (!regular_ && !(known && S_ISCHR(st.st_mode))) {
    close_and_remove(created_);
    throw SoundError(known && S_ISFIFO(st.st_mode) ? "a pipe, not a file" : "neither a file nor a device");
  }
  // Held until the file is closed: another run writing the same file at once would
  // leave a mixture of both. The one that finds the file locked leaves it as it is,
  // even one it has just created (the other has it now). A file system without locks
  // does not stop the render.
  if (regular_ && ::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close_and_remove(false);
    throw SoundError("in use by another run");
  }
  const int fl = ::fcntl(fd_, F_GETFL);
  if (fl >= 0) ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
  try {
    // A second and what one write may bring past it (the sound chain's blocks are
    // shorter): the buffer never grows, and only the pages it fills are taken in.
    buffer_.reserve(2 * kWavBuffer);
  } catch (const std::bad_alloc&) {
    close_and_remove(created_);
    throw;
  }
}

// The owner finishes the sink and hears of a failure there; one that never did keeps
// what was written, as far as the file can be finished.
SoundFileSink::~SoundFileSink() {
  if (!closed_) (void)finish();
}

bool SoundFileSink::is_file(dev_t device, ino_t inode) const { return device == device_ && inode == inode_; }

void SoundFileSink::allow_writing() { allowed_ = true; }

void SoundFileSink::start() { started_.store(true, std::memory_order_release); }

bool SoundFileSink::begin() {
  if (begun_ || closed_) return true;
  begun_ = true;
  // Emptied first, so that nothing of what was there is left past what the header
  // counts, or read as a stream's continuation, even if the process is killed.
  if (regular_ && ::ftruncate(fd_, 0) != 0) return fail();
  if (format_->sf_format == 0) return write_wav_header() && drain();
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
  return drain();
}

void SoundFileSink::abandon() {
  if (closed_) return;
  close_and_remove(created_);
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
      close_and_remove(created_);
      return true;
    }
    if (!begin()) return false;
  }
  if (!drain(true)) return false;
  if (format_->sf_format == 0) return write_wav_header() && close_file();
  const int error = sf_close(file_);
  file_ = nullptr;
  // An Ogg page that never got its body would be lost.
  if (error != 0 || io_failed_ || (ogg_ && ogg_->held() != 0)) return fail();
  ogg_.reset();
  return close_file();
}

bool SoundFileSink::close_file() {
  // A file that is no longer there under its name (its folder removed, say) was not
  // written: it is lost once closed.
  struct stat st{};
  if (regular_ && (::stat(path_.c_str(), &st) != 0 || !is_file(st.st_dev, st.st_ino))) return fail();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail();
  closed_ = true;
  return true;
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
      if (write_all(samples, bytes) != bytes) return fail();
      samples_ += count;
      if (keep_header_current_ && !write_wav_header()) return false;
    } else {
      need_room();
      const auto n = static_cast<sf_count_t>(count);
      if (sf_write_short(file_, buffer_.data() + done, n) != n || io_failed_) return library_failed();
      samples_ += count;
    }
    done += count;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
  return true;
}

bool SoundFileSink::write_wav_header() {
  const auto header = wav::header(samples_ * sizeof(int16_t), kSinkRate);
  const auto end = static_cast<off_t>(wav::kHeaderBytes + samples_ * sizeof(int16_t));
  if (::lseek(fd_, 0, SEEK_SET) != 0 || write_all(header.data(), wav::kHeaderBytes) != wav::kHeaderBytes ||
      ::lseek(fd_, end, SEEK_SET) != end) {
    return fail();
  }
  return true;
}

bool SoundFileSink::fail() {
  if (error_ == 0) error_ = errno;  // that of the call that failed, when no write did
  io_failed_ = true;  // from here on libsndfile's writes go nowhere
  if (file_) sf_close(file_);
  file_ = nullptr;
  close_and_remove(true);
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
    close_and_remove(created_);  // a file that was there is left as it was found
    return;
  }
  (void)fail();
}

std::string SoundFileSink::failure_report() const { return "\r\nSorry, can't write file " + path_; }

std::string SoundFileSink::failure_reason() const {
  const std::string why = error_ != 0 ? std::string(" (") + std::strerror(error_) + ")" : std::string();
  return path_ + ": cannot be written" + why + "; the incomplete file is removed";
}

void SoundFileSink::close_and_remove(bool remove) {
  closed_ = true;
  // Only the regular file that was opened here, if the name still leads to it; while
  // it is still open, and so locked, so that no other run has taken it over.
  struct stat st{};
  if (remove && regular_ && ::stat(path_.c_str(), &st) == 0 && is_file(st.st_dev, st.st_ino)) {
    ::unlink(path_.c_str());
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int64_t SoundFileSink::io_length() {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) {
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
  const off_t at = ::lseek(fd_, offset, whence);
  if (at < 0) io_failed_ = true;
  return at;
}

int64_t SoundFileSink::io_read(void* buffer, int64_t count) {
  if (io_failed_) return 0;
  ssize_t n;
  do n = ::read(fd_, buffer, static_cast<size_t>(count));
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

int64_t SoundFileSink::write_all(const void* buffer, int64_t count) {
  const char* p = static_cast<const char*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      io_failed_ = true;  // a full disk, a file-size limit, an I/O error
      if (error_ == 0) error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    done += n;
  }
  return done;
}

int64_t SoundFileSink::io_tell() {
  if (io_failed_) return 0;
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  if (at < 0) {
    io_failed_ = true;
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
