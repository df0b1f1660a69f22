// COMMAND_LINE: the program's parameters, the blank-separated words of the DOS
// command tail, and HALT.
#pragma once

#include <cstdint>
#include <string>

namespace COMMAND_LINE {

int16_t PARAMETER_COUNT();
// The N-th word (a copy); the empty string when there is no such word.
std::string PARAMETER(int16_t n);
// Ends the program at once; the exit status is the low 8 bits of CODE.
[[noreturn]] void HALT(int16_t code);

}  // namespace COMMAND_LINE
