/*
 * Answers questions about the command tail by scanning it afresh on each call, with no words kept
 * in between. Both scans split at the space character alone, so tabs, commas and quotes stay
 * inside words. HALT goes through the same DOS layer.
 */
#include "dos/command_line.h"

#include <cstdlib>

#include "platform/dos/dos.h"
#include "platform/runtime/errors.h"

namespace COMMAND_LINE {
namespace {

// The only place that reads the program segment prefix's command tail.
std::string READ_TAIL() {
  ROUTINE("COMMAND_LINE.READ_TAIL");
  AT return platform::dos().command_tail();
}

}  // namespace

int16_t PARAMETER_COUNT() {
  ROUTINE("COMMAND_LINE.PARAMETER_COUNT");
  AT const std::string tail = READ_TAIL();
  const size_t l = tail.size();
  int16_t count = 0;
  size_t p = 0;
  while (p < l) {
    if (tail[p] == ' ') {
      ++p;
    } else {
      ++count;
      while (p < l && tail[p] != ' ') ++p;
    }
  }
  return count;
}

std::string PARAMETER(int16_t n) {
  ROUTINE("COMMAND_LINE.PARAMETER");
  AT const std::string tail = READ_TAIL();
  const size_t l = tail.size();
  int16_t words = 0;
  size_t p = 0, start = 0;
  while (p < l) {
    if (tail[p] == ' ') {
      ++p;
      continue;
    }
    start = p;
    ++words;
    while (p < l && tail[p] != ' ') ++p;
    if (words == n) break;
  }
  // For "  one   two " and n = 2, start is 8 and p is 11, which cuts out "two"; n = 3 leaves words
  // at 2 and falls through.
  if (n >= 1 && words == n) return tail.substr(start, p - start);
  return std::string();
}

void HALT(int16_t code) {
  ROUTINE("COMMAND_LINE.HALT");
  AT platform::dos().terminate(static_cast<uint8_t>(code & 0xFF));
  std::abort();  // terminate does not return
}

}  // namespace COMMAND_LINE
