#include "platform/sound/sound_file_sink.h"

#include <sndfile.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "platform/host/process.h"

namespace platform {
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
    {{"wav", nullptr}, make_wav_writer, 0, true, -1, false, 0, true},
    {{"flac", nullptr}, make_library_writer, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, -1, false, 0, false},
    {{"ogg", nullptr}, make_library_writer, SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, 0.5, true, 0, true},
    {{"opus", nullptr}, make_library_writer, SF_FORMAT_OGG | SF_FORMAT_OPUS, false, opus_level(64000), true, 0, true},
    {{"mp3", nullptr}, make_library_writer, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false, 0.2, false, 0, false},
    {{"aiff", "aif"}, make_library_writer, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, true, -1, false, (uint64_t{1} << 31) - 512, false},
    {{"au", nullptr}, make_library_writer, SF_FORMAT_AU | SF_FORMAT_PCM_16, true, -1, false, 0, false},
};

// The extension of the path's last part, from its last dot ("" for none, for a name
// that is only an extension, such as ".flac", and for "." and ".."), as
// std::filesystem::path gives it (which would bring C++'s locales into the program).
std::string_view extension_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (name == "." || name == ".." || dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot);
}

// The format for a name, or null for an extension that is none of them.
const SoundFormat* format_for(const std::string& path) {
  const std::string ext(extension_of(path));
  if (ext.size() <= 1) return &kFormats[0];  // none, or only the dot
  for (const SoundFormat& f : kFormats) {
    for (const char* e : f.extensions) {
      if (e && ::strcasecmp(ext.c_str() + 1, e) == 0) return &f;
    }
  }
  return nullptr;
}

const SoundFormat& checked_format(const std::string& path) {
  const SoundFormat* format = format_for(path);
  if (!format) throw SoundError(std::string("not a kind of sound file this program writes (") + SoundFileSink::kKnownExtensions + ")");
  return *format;
}

// One second of sound per write: libsndfile rewrites the header after each write
// (about 80 us), so this keeps that below 0.01% of real time. A file whose header
// counts is written exactly a second at a time, so that its header is never more than
// a second behind; a stream takes what has come, a second or more.
constexpr size_t kSecond = kSinkRate;

}  // namespace

bool SoundFileSink::writes(const std::string& path) { return format_for(path) != nullptr; }

SoundFileSink::SoundFileSink(std::string path, bool keep_header_current)
    : path_(std::move(path)),
      format_(&checked_format(path_)),
      out_(path_, format_->streams ? "" : "a pipe, which takes WAV, Ogg and Opus: the other formats are sought back to when they are finished"),
      writes_(out_) {
  try {
    // (The writer of a libsndfile format loads the library, which may fail.)
    writer_ = format_->make(writes_, *format_, keep_header_current);
    // A second and what one write may bring past it (the sound chain's blocks are
    // shorter): the buffer never grows, and only the pages it fills are taken in.
    buffer_.reserve(2 * kSecond);
  } catch (...) {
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
  if (!out_.begin()) return fail(errno);
  return guarded([&] { return writer_->begin() && take_name() && drain(); });
}

template <class Call>
bool SoundFileSink::guarded(Call call) {
  try {
    return call() || fail(0);
  } catch (const std::bad_alloc&) {
    (void)fail(0);  // a lack of storage gives the file up as well
    throw;
  }
}

bool SoundFileSink::take_name() {
  // libsndfile writes a stream's beginning with its first samples (and LAME only once
  // it has a frame): the file takes the name once something of it is there, or when
  // it is finished.
  if (named_ || (writes_.written() == 0 && !closing_)) return true;
  named_ = true;
  return out_.replace() || writes_.fail(errno);
}

void SoundFileSink::abandon() {
  if (closed_) return;
  closed_ = true;
  writer_->abandon();
  out_.give_up();
}

bool SoundFileSink::write(const int16_t* samples, size_t count) {
  if (closed_) return true;
  buffer_.insert(buffer_.end(), samples, samples + count);
  // (start() comes after allow_writing(), on the machine's thread.)
  if (!begun_ && started_.load(std::memory_order_acquire) && allowed_) return begin();
  if (begun_ && buffer_.size() >= kSecond) return guarded([&] { return drain(); });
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
  if (!guarded([&] { return drain(true); })) return false;
  closing_ = true;
  if (!guarded([&] { return writer_->finish() && take_name(); })) return false;
  closed_ = true;
  if (out_.close()) return true;
  // The name no longer leads to the file (OutputClaim::close), or the close failed.
  writes_.fail(errno);
  return false;
}

bool SoundFileSink::drain(bool all) {
  // A header that counts is brought up to date after every write: the sound goes to
  // the writer a second at a time. A stream takes all that has come at once.
  const size_t piece = format_->header_counts ? kSecond : std::max<size_t>(buffer_.size(), 1);
  size_t done = 0;
  for (;;) {
    const size_t left = buffer_.size() - done;
    const size_t count = left >= piece ? piece : all ? left : 0;
    if (count == 0) break;
    // Sound that the header could not count fails as a full disk would.
    if (format_->max_samples != 0 && samples_ + count > format_->max_samples) return writes_.fail(EFBIG);
    if (!writer_->write(buffer_.data() + done, count)) return false;
    samples_ += count;
    if (!take_name()) return false;
    done += count;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(done));
  return true;
}

bool SoundFileSink::fail(int error) {
  writes_.fail(error);  // (the first failure's errno stays)
  if (!closed_) {
    closed_ = true;
    writer_->abandon();
    out_.give_up();
  }
  return false;
}

void SoundFileSink::give_up() {
  if (closed_) return;
  if (!begun_) {
    abandon();  // a file that was there is left as it was found
    return;
  }
  (void)fail(0);
}

std::string SoundFileSink::output_name() const { return path_; }

SoundFileFailure SoundFileSink::failure() const { return {path_, writes_.error(), out_.fate(), out_.lost()}; }

std::unique_ptr<SoundSink> make_sound_file_sink(const std::string& path, bool keep_header_current) {
  auto sink = std::make_unique<SoundFileSink>(path, keep_header_current);
  sink->allow_writing();
  sink->start();
  if (!sink->begin()) throw SoundError("cannot write " + path);
  return sink;
}

}  // namespace platform
