#include "platform/host/terminal.h"

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/host/process.h"

namespace platform {
namespace {
termios saved{};
termios keys{};  // the key-at-a-time modes
volatile std::sig_atomic_t switched = 0;

void restore(void*) { leave_key_mode(); }

// Back from a stop (Ctrl-Z, then fg), the terminal holds the modes the shell left:
// the key-at-a-time modes are set again, once the program is in the foreground (a
// background job that set them would be stopped again; fg continues it once more).
// tcgetpgrp, getpgrp and tcsetattr are async-signal-safe.
extern "C" void on_continue(int) {
  const int err = errno;
  if (switched && ::tcgetpgrp(0) == ::getpgrp()) ::tcsetattr(0, TCSANOW, &keys);
  errno = err;
}
}  // namespace

void enter_key_mode() {
  if (switched || !::isatty(0) || ::tcgetpgrp(0) != ::getpgrp()) return;
  if (::tcgetattr(0, &saved) != 0) return;
  keys = saved;
  keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;
  // TCSANOW: nothing typed before is thrown away.
  if (::tcsetattr(0, TCSANOW, &keys) != 0) return;
  switched = 1;
  on_exit(restore, nullptr);
  struct sigaction sa{};
  sa.sa_handler = on_continue;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGCONT, &sa, nullptr);
}

void leave_key_mode() {
  if (!switched) return;
  switched = 0;
  ::tcsetattr(0, TCSANOW, &saved);
}

bool error_joins_output() {
  if (::isatty(2)) return true;
  struct stat out{}, err{};
  return ::fstat(1, &out) == 0 && ::fstat(2, &err) == 0 && out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

void say_on_error(const std::string& line, bool in_mid_line) {
  const std::string text = in_mid_line && error_joins_output() ? "\r\n" + line : line;
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(2, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to say it
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace platform
