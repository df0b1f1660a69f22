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

// The length of the well-formed UTF-8 sequence of two to four bytes at the start of
// `text`, or 0.
size_t utf8_length(std::string_view text) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (length == 0 || text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// `text` with each control put in the form `show` appends for it, every other byte as
// it stands. A control is a C0 control or DEL (one byte), a C1 control in UTF-8 (0xC2
// and a byte 0x80 to 0x9F), or a byte 0x80 to 0x9F of no UTF-8 sequence, which a
// terminal of 8-bit characters takes for a C1 control; `show` is given its bytes.
template <typename Show>
std::string with_controls_shown(std::string_view text, Show show) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : utf8_length(text.substr(i));
    const bool c1 = length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    const bool lone_c1 = length == 0 && c <= 0x9F;
    if (length == 0) length = 1;
    if (c < 0x20 || c == 0x7F || c1 || lone_c1) {
      show(out, text.substr(i, length));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

void append_hex(std::string& out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xF];
}

// cat -v's form of a byte: M- before one with the top bit set, then ^ and the
// character 64 places on for a control (^? for DEL).
void append_caret(std::string& out, unsigned char c) {
  if (c >= 0x80) out += "M-";
  c &= 0x7F;
  out += '^';
  out += c == 0x7F ? '?' : static_cast<char>(c + '@');
}

}  // namespace

std::string escaped_controls(std::string_view text) {
  return with_controls_shown(text, [](std::string& out, std::string_view control) {
    switch (control[0]) {
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      case '\x1b': out += "\\e"; return;
    }
    for (const char c : control) append_hex(out, static_cast<unsigned char>(c));
  });
}

std::string shown_on_terminal(std::string_view text) {
  return with_controls_shown(text, [](std::string& out, std::string_view control) {
    if (control == "\t" || control == "\n" || control == "\r") {
      out += control;
      return;
    }
    if (control.size() == 2) out += "M-B";  // 0xC2, as cat -v shows it
    append_caret(out, static_cast<unsigned char>(control.back()));
  });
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
