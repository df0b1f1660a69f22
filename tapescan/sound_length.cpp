#include "tapescan/sound_length.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace TAPESCAN {

namespace {

constexpr char kMagic[] = "Creative Voice File\x1a";
constexpr size_t kMagicSize = sizeof kMagic - 1;

bool read_at(int fd, uint8_t* into, size_t n, off_t at) {
  return ::pread(fd, into, n, at) == static_cast<ssize_t>(n);
}

}  // namespace

std::optional<double> expected_sound_seconds(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  uint8_t header[26];
  if (!read_at(fd, header, sizeof header, 0) || std::memcmp(header, kMagic, kMagicSize) != 0) return std::nullopt;
  const off_t first = header[20] | header[21] << 8;
  // The first block: its type, a 24-bit length, and for voice data (type 1) the time
  // constant and the packing.
  uint8_t block[6];
  if (!read_at(fd, block, sizeof block, first) || block[0] != 1) return std::nullopt;
  const double rate = 1000000.0 / (256 - block[4]);
  const double codes_per_byte = block[5] == 0 ? 1 : 2;
  const off_t bytes = st.st_size - first - static_cast<off_t>(sizeof block);
  return bytes > 0 ? static_cast<double>(bytes) * codes_per_byte / rate : 0.0;
}

}  // namespace TAPESCAN
