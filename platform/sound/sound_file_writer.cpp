#include "platform/sound/sound_file_writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

bool FileWrites::write(const void* bytes, int64_t count, const void* before, int64_t before_count) {
  const char* const parts[2] = {static_cast<const char*>(before), static_cast<const char*>(bytes)};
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
    const ssize_t n = ::writev(file_.fd(), io, n_io);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written_ += static_cast<uint64_t>(done);
      return fail(n < 0 ? errno : ENOSPC);
    }
    done += n;
  }
  written_ += static_cast<uint64_t>(done);
  return true;
}

bool FileWrites::fail(int error) {
  if (!failed_) error_ = error;
  failed_ = true;
  return false;
}

}  // namespace platform
