// FLAC, Ogg Vorbis, Ogg Opus, MP3, AIFF and AU through libsndfile, whose file I/O is
// this writer's own (SF_VIRTUAL_IO): every call checked, a pipe never sought, and the
// pages of an Ogg stream passed through an OggSerial on their way to the file.
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/host/process.h"
#include "platform/host/shared_library.h"
#include "platform/sound/ogg_serial.h"
#include "platform/sound/sound_file_writer.h"
#include "platform/sound/sound_sink.h"

namespace platform {
namespace {

// LAME sets itself up at the first write (lame_init_params) and libvorbis its
// analysis, neither checking every allocation there: the room they take, with a
// margin, is asked for before every call into libsndfile.
constexpr size_t kLibraryRoom = size_t{512} << 10;
constexpr size_t kVorbisRoom = size_t{1536} << 10;

// libsndfile's functions that the writer calls. The library, and with it the encoders
// (FLAC, Vorbis, Opus, LAME, mpg123), is loaded when the first file of one of its
// formats is made (shared_library.h): a run that writes WAV, or plays to the device,
// never loads it.
struct Sndfile {
  decltype(&sf_open_virtual) open_virtual;
  decltype(&sf_command) command;
  decltype(&sf_write_short) write_short;
  decltype(&sf_close) close;
  decltype(&sf_strerror) strerror;
};

// Debian's libsndfile1; loading it and its encoders maps some 4 MiB.
constexpr const char* kSndfileLibrary = "libsndfile.so.1";
constexpr size_t kSndfileLoadRoom = size_t{8} << 20;

const Sndfile& sndfile() {
  static const Sndfile loaded = [] {
    static const SharedLibrary library(kSndfileLibrary, kSndfileLoadRoom);
    return Sndfile{library.function<decltype(sf_open_virtual)>("sf_open_virtual"),
                   library.function<decltype(sf_command)>("sf_command"),
                   library.function<decltype(sf_write_short)>("sf_write_short"),
                   library.function<decltype(sf_close)>("sf_close"),
                   library.function<decltype(sf_strerror)>("sf_strerror")};
  }();
  return loaded;
}

class LibraryWriter final : public SoundFileWriter {
 public:
  // Throws LibraryError when libsndfile cannot be loaded, std::bad_alloc when there is
  // no room to load it.
  LibraryWriter(FileWrites& out, const SoundFormat& format, bool keep_header_current)
      : sf_(sndfile()), out_(out), format_(format), keep_header_current_(keep_header_current) {}
  ~LibraryWriter() override { abandon(); }

  bool begin() override {
    SF_VIRTUAL_IO io{io_length, io_seek, io_read, io_write, io_tell};
    SF_INFO info{};
    info.samplerate = kSinkRate;
    info.channels = 1;
    info.format = format_.sf_format;
    if (format_.ogg) ogg_ = std::make_unique<OggSerial>();
    need_room();
    file_ = sf_.open_virtual(&io, SFM_WRITE, &info, this);
    if (!file_ || failed_) return library_failed();
    if (format_.level >= 0) {
      double level = format_.level;
      sf_.command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    if (keep_header_current_ && format_.header_counts) sf_.command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return true;
  }

  bool write(int16_t* samples, size_t count) override {
    need_room();
    const auto n = static_cast<sf_count_t>(count);
    return (sf_.write_short(file_, samples, n) == n && !failed_) || library_failed();
  }

  bool finish() override {
    const int error = sf_.close(file_);
    file_ = nullptr;
    // An Ogg page that never got its body would be lost.
    if (error != 0 || failed_ || (ogg_ && ogg_->held() != 0)) return out_.fail(out_.error());
    return true;
  }

  void abandon() override {
    failed_ = true;  // from here on libsndfile's writes go nowhere
    if (file_) sf_.close(file_);
    file_ = nullptr;
  }

 private:
  void need_room() const {
    const bool vorbis = (format_.sf_format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS;
    if (!room_for(vorbis ? kVorbisRoom : kLibraryRoom)) throw std::bad_alloc();
  }

  // After a libsndfile call failed: a lack of storage throws std::bad_alloc; any other
  // failure returns false.
  bool library_failed() {
    // libsndfile tells its errors apart only in words ("Internal malloc () failed."):
    // sf_error() gives a number of its own that its header does not name, so the
    // words are what is looked at.
    if (!failed_ && std::strstr(sf_.strerror(file_), "malloc") != nullptr) throw std::bad_alloc();
    return out_.fail(out_.error());
  }

  // A failure of the file's I/O: libsndfile is told, and the errno kept.
  sf_count_t io_failed(int error, sf_count_t result) {
    failed_ = true;
    out_.fail(error);
    return result;
  }

  // The pages' way to the file.
  struct PageOut final : OggSerial::Out {
    explicit PageOut(FileWrites& out) : out(out) {}
    bool write(const void* bytes, int64_t count) override { return out.write(bytes, count); }
    FileWrites& out;
  };

  // The file I/O of libsndfile. A pipe is never sought: where it stands is the count
  // of bytes written, and only a seek to there is answered (libsndfile makes such
  // seeks).
  static LibraryWriter& self(void* p) { return *static_cast<LibraryWriter*>(p); }
  static sf_count_t io_length(void* p) {
    LibraryWriter& w = self(p);
    if (w.out_.file().pipe()) return static_cast<sf_count_t>(w.out_.written());
    struct stat st{};
    return ::fstat(w.out_.fd(), &st) == 0 ? st.st_size : w.io_failed(errno, -1);
  }
  static sf_count_t io_seek(sf_count_t offset, int whence, void* p) {
    LibraryWriter& w = self(p);
    if (w.failed_) return offset;
    if (w.ogg_ && w.ogg_->held() != 0) return w.io_failed(ESPIPE, -1);  // a page would be left half written
    if (w.out_.file().pipe()) {
      const auto at = static_cast<sf_count_t>(w.out_.written());
      return (whence == SEEK_SET ? offset : at + offset) == at ? at : w.io_failed(ESPIPE, -1);
    }
    const off_t at = ::lseek(w.out_.fd(), offset, whence);
    return at >= 0 ? at : w.io_failed(errno, -1);
  }
  static sf_count_t io_read(void* buffer, sf_count_t count, void* p) {
    LibraryWriter& w = self(p);
    if (w.failed_) return 0;
    ssize_t n;
    do n = ::read(w.out_.fd(), buffer, static_cast<size_t>(count));
    while (n < 0 && errno == EINTR);
    return n >= 0 ? n : w.io_failed(errno, 0);
  }
  static sf_count_t io_write(const void* buffer, sf_count_t count, void* p) {
    LibraryWriter& w = self(p);
    if (w.failed_) return count;  // the file is being given up
    // A write that failed, or bytes that are no Ogg page (they cannot be renumbered).
    PageOut pages(w.out_);
    const bool written = w.ogg_ ? w.ogg_->pass(buffer, count, pages) : w.out_.write(buffer, count);
    return written ? count : w.io_failed(w.out_.error(), 0);
  }
  static sf_count_t io_tell(void* p) {
    LibraryWriter& w = self(p);
    if (w.failed_) return 0;
    const off_t at = w.out_.file().pipe() ? static_cast<off_t>(w.out_.written()) : ::lseek(w.out_.fd(), 0, SEEK_CUR);
    if (at < 0) return w.io_failed(errno, -1);
    return at + (w.ogg_ ? w.ogg_->held() : 0);  // where libsndfile's next byte will go
  }

  const Sndfile& sf_;
  FileWrites& out_;
  const SoundFormat& format_;
  bool keep_header_current_;
  SNDFILE* file_ = nullptr;
  bool failed_ = false;
  std::unique_ptr<OggSerial> ogg_;
};

}  // namespace

std::unique_ptr<SoundFileWriter> make_library_writer(FileWrites& out, const SoundFormat& format, bool keep_header_current) {
  return std::make_unique<LibraryWriter>(out, format, keep_header_current);
}

}  // namespace platform
