// Text to standard output, whole, from any point of the program: a report that must
// reach the user even while the program is ending.
#pragma once

#include <string>

namespace platform {

// Writes `text` to file descriptor 1, going on after a short write or a signal; gives
// up silently when nothing more can be written (there is nowhere left to report to).
void write_stdout(const std::string& text);

}  // namespace platform
