/*
 * Builds the 80 header bytes in memory, appending tags and little-endian fields in file order
 * through one cursor; the plain and RF64 forms share one layout, so either can overwrite the other
 * in place.
 */
#include "platform/sound/wav_container.h"

#include <cstring>

namespace platform::wav {
namespace {

// The RIFF size: everything after its own 8 bytes.
constexpr uint64_t riff_size(uint64_t data_bytes) { return kHeaderBytes - 8 + data_bytes; }

class Bytes {
 public:
  explicit Bytes(std::array<uint8_t, kHeaderBytes>& out) : out_(out) {}
  Bytes& tag(const char (&four)[5]) {
    std::memcpy(out_.data() + at_, four, 4);
    at_ += 4;
    return *this;
  }
  // Shifts rather than copies, so the host's byte order doesn't matter: le(48000, 4) gives 80 BB
  // 00 00.
  Bytes& le(uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out_[at_++] = static_cast<uint8_t>(value >> (8 * i));
    return *this;
  }

 private:
  std::array<uint8_t, kHeaderBytes>& out_;
  int at_ = 0;
};

}  // namespace

// The 72 header bytes count too, so the plain form ends at 4294967223 data bytes.
bool is_rf64(uint64_t data_bytes) { return riff_size(data_bytes) > UINT32_MAX; }

std::array<uint8_t, kHeaderBytes> header(uint64_t data_bytes, uint32_t rate) {
  constexpr uint32_t kAll32 = UINT32_MAX;  // "see the ds64 chunk"
  std::array<uint8_t, kHeaderBytes> out{};
  Bytes b(out);
  const bool rf64 = is_rf64(data_bytes);
  if (rf64) {
    b.tag("RF64").le(kAll32, 4).tag("WAVE");
    b.tag("ds64").le(28, 4).le(riff_size(data_bytes), 8).le(data_bytes, 8).le(data_bytes / 2, 8).le(0, 4);
  } else {
    b.tag("RIFF").le(riff_size(data_bytes), 4).tag("WAVE");
    // 28 bytes, as in ds64, which keeps "fmt " at byte 48 either way.
    b.tag("JUNK").le(28, 4).le(0, 8).le(0, 8).le(0, 8).le(0, 4);
  }
  b.tag("fmt ").le(16, 4).le(1, 2).le(1, 2).le(rate, 4).le(uint64_t{rate} * 2, 4).le(2, 2).le(16, 2);
  b.tag("data").le(rf64 ? kAll32 : data_bytes, 4);
  return out;
}

std::array<uint8_t, kHeaderBytes> stream_header(uint32_t rate) {
  std::array<uint8_t, kHeaderBytes> out = header(0, rate);
  // The RIFF size at byte 4 and the data size at byte 76.
  for (const size_t at : {size_t{4}, size_t{kHeaderBytes - 4}}) {
    for (size_t i = 0; i < 4; ++i) out[at + i] = 0xFF;
  }
  return out;
}

}  // namespace platform::wav
