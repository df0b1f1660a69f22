// The pages of an Ogg stream on their way to a file, given a fixed serial number.
// libsndfile gives a new stream a serial number drawn from the time of day; here every
// page is given OggSerial::kSerial instead, and its checksum anew (libogg's
// ogg_page_checksum_set), so that the same sound always gives the same bytes.
// libsndfile writes whole pages in order, header and body apart, and never goes back:
// a page is held only until its body has followed its header.
#pragma once

#include <cstdint>
#include <memory>

namespace platform {

class OggSerial {
 public:
  // The serial number of the one logical stream of an Ogg file (Vorbis or Opus).
  static constexpr uint32_t kSerial = 0x19900101;

  // Where a renumbered page goes: its header, then its body. Returns whether all of
  // `count` bytes were written.
  class Out {
   public:
    virtual bool write(const void* bytes, int64_t count) = 0;

   protected:
    ~Out() = default;
  };

  OggSerial();
  ~OggSerial();
  OggSerial(const OggSerial&) = delete;
  OggSerial& operator=(const OggSerial&) = delete;

  // Takes the next `count` bytes of the stream; every page they complete goes to
  // `out`, renumbered. False when the bytes are no pages (they cannot be renumbered),
  // memory runs out, or a write to `out` fails.
  bool pass(const void* bytes, int64_t count, Out& out);
  // Bytes taken and not yet written.
  int64_t held() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform
