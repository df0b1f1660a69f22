// Key-at-a-time input on a terminal: while the program runs, standard input is
// switched to non-canonical, no-echo input so that one key press is waiting at
// once; the saved modes come back on every way out. Keys still waiting stay in
// the terminal's queue for the shell.
#pragma once

#include <string>
#include <string_view>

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
// stopped in mid-line (`in_mid_line`), a CR LF goes first. A control character before
// the line's end (from a file's name) is written escaped (escaped_controls).
void say_on_error(const std::string& line, bool in_mid_line);

// `text` with its control characters escaped as the shell's $'...' writes them, so
// that a name cannot split a line or reach the terminal as a command: \n, \r, \t,
// \e for ESC, \xHH for the others (DEL; the C1 controls U+0080 to U+009F as their
// two UTF-8 bytes, and a byte 0x80 to 0x9F of no UTF-8 sequence, which a terminal of
// 8-bit characters takes for one); every other byte as it is.
std::string escaped_controls(std::string_view text);

// `text` as the listing shows it on a terminal: a control other than a tab or a line
// end (CR, LF), the same as escaped_controls finds, in cat -v's notation: ^[ for ESC,
// ^? for DEL, M-BM-^[ for the C1 control U+009B in UTF-8, M-^[ for a lone byte 0x9B;
// every other byte as it is. A voice file's text block cannot then retitle or
// reprogram the terminal of whoever lists it.
std::string shown_on_terminal(std::string_view text);

}  // namespace platform
