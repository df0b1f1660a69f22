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

namespace {

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }
// The UTF-8 form of a C1 control (U+0080 to U+009F) starts at text[i].
bool is_c1_control(std::string_view text, size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

void append_hex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xF];
}

void append_caret(std::string& out, unsigned char c) {
  out += '^';
  out += c == 0x7F ? '?' : static_cast<char>(c + '@');
}

}  // namespace

std::string escaped_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_c1_control(text, i)) {
      append_hex(out, c);
      append_hex(out, static_cast<unsigned char>(text[++i]));
    } else if (!is_control(c)) {
      out += text[i];
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0x1B) {
      out += "\\e";
    } else {
      append_hex(out, c);
    }
  }
  return out;
}

std::string shown_on_terminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_c1_control(text, i)) {
      const unsigned char low = static_cast<unsigned char>(text[++i]) & 0x7F;
      out += "M-BM-";
      append_caret(out, low);
    } else if (is_control(c) && c != '\t' && c != '\n' && c != '\r') {
      append_caret(out, c);
    } else {
      out += text[i];
    }
  }
  return out;
}

void say_on_error(const std::string& line, bool in_mid_line) {
  const bool ended = !line.empty() && line.back() == '\n';
  const std::string shown = escaped_controls(std::string_view(line).substr(0, line.size() - (ended ? 1 : 0))) +
                            (ended ? "\n" : "");
  const std::string text = in_mid_line && error_joins_output() ? "\r\n" + shown : shown;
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
