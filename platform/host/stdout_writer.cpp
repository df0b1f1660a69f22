/*
 * Loops over write(2), past stdio's buffers, until the text is out.
 */
#include "platform/host/stdout_writer.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void write_stdout(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(1, p, left);
    // Interrupted before any byte went out: p and left still hold.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to report to
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace platform
