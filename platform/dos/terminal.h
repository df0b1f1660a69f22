// Key-at-a-time input on a terminal: while the program runs, standard input is
// switched to non-canonical, no-echo input so that one key press is waiting at
// once; the saved modes come back on every way out. Keys still waiting stay in
// the terminal's queue for the shell.
#pragma once

namespace platform {

// Switches standard input when it is a terminal in the foreground; registers the
// restore as a clean-up, and sets the modes again whenever the program is continued
// after a stop (SIGCONT) in the foreground. Does nothing otherwise.
void enter_key_mode();
// Puts the saved modes back (also run by the exit path).
void leave_key_mode();

}  // namespace platform
