#include "platform/sound/sound_file_writer.h"

#include <limits.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/process.h"

namespace platform {
namespace {

// Waits until a pipe takes PIPE_BUF bytes more without blocking; false (errno EINTR)
// when a signal is pending while it has none. A reader that stops reading would
// otherwise hold the write, and with it the program, for ever: the signal interrupts
// the machine's thread only, and the sound chain's threads take none.
bool wait_for_room(int fd) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, 50);
    if (n > 0 || (n < 0 && errno != EINTR)) return true;  // room, or an error the write finds
    if (pending_signal) {
      errno = EINTR;
      return false;
    }
  }
}

}  // namespace

bool FileWrites::write(const void* bytes, int64_t count, const void* before, int64_t before_count) {
  const char* const parts[2] = {static_cast<const char*>(before), static_cast<const char*>(bytes)};
  const int64_t counts[2] = {before_count, count};
  int64_t done = 0;  // of both
  // A pipe is written PIPE_BUF bytes at a time once it has room for them, so no write
  // waits (the pipe is left as it is: nothing is taken from it).
  const bool pipe = file_.pipe();
  while (done < before_count + count) {
    if (pipe && !wait_for_room(file_.fd())) {
      written_ += static_cast<uint64_t>(done);
      return fail(EINTR);
    }
    iovec io[2];
    int n_io = 0;
    for (int i = 0, start = 0; i < 2; start += static_cast<int>(counts[i]), ++i) {
      const int64_t skip = std::max<int64_t>(done - start, 0);
      if (skip >= counts[i]) continue;
      io[n_io++] = {const_cast<char*>(parts[i]) + skip, static_cast<size_t>(counts[i] - skip)};
    }
    if (pipe) {
      size_t room = PIPE_BUF;
      for (int i = 0; i < n_io; ++i) {
        io[i].iov_len = std::min(io[i].iov_len, room);
        room -= io[i].iov_len;
      }
    }
    const ssize_t n = ::writev(file_.fd(), io, n_io);
    if (n < 0 && errno == EINTR && !(pipe && pending_signal)) continue;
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
