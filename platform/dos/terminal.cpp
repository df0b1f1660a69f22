/*
 * Takes line buffering and echo off standard input, with `switched` telling whether `saved` holds
 * modes to put back.
 */
#include "platform/dos/terminal.h"

#include <termios.h>
#include <unistd.h>

#include "platform/dos/process.h"

namespace platform {
namespace {
termios saved{};
bool switched = false;

void restore(void*) { leave_key_mode(); }
}  // namespace

void enter_key_mode() {
  // Setting the modes from the background would stop the process with SIGTTOU.
  if (switched || !::isatty(0) || ::tcgetpgrp(0) != ::getpgrp()) return;
  if (::tcgetattr(0, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW: nothing typed before is thrown away.
  if (::tcsetattr(0, TCSANOW, &raw) != 0) return;
  switched = true;
  on_exit(restore, nullptr);
}

void leave_key_mode() {
  if (!switched) return;
  // Cleared first, so the clean-up does nothing after an earlier call.
  switched = false;
  ::tcsetattr(0, TCSANOW, &saved);
}

}  // namespace platform
