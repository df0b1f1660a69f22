// Key-at-a-time input on a terminal: while the program runs, standard input is
// switched to non-canonical, no-echo input so that one key press is waiting at
// once; the saved modes come back on every way out. Keys still waiting stay in
// the terminal's queue for the shell.
#pragma once

#include <string>

namespace platform {

// Switches standard input when it is a terminal in the foreground; registers the
// restore as a clean-up, and sets the modes again whenever the program is continued
// after a stop (SIGCONT) in the foreground. Does nothing otherwise.
void enter_key_mode();
// Puts the saved modes back (also run by the exit path).
void leave_key_mode();

// Whether what goes to standard error shows among standard output's lines: it is a
// terminal, or the same file or pipe as standard output (`2>&1`). A line said there
// then starts with a CR LF of its own, after the report's text.
bool error_joins_output();
// Writes one line to standard error, whole, going on after a short write or a signal.
// `line` ends with its own line end; when error_joins_output() and the report's text
// stopped in mid-line (`in_mid_line`), a CR LF goes first.
void say_on_error(const std::string& line, bool in_mid_line);

}  // namespace platform
