#include "tapescan/failure_line.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace TAPESCAN {
namespace {

bool starts_with(std::string_view text, std::string_view start) { return text.substr(0, start.size()) == start; }

// "tapescan: NAME: what", or "tapescan: what" without a name.
std::string line(const ENDING& ending, const std::string& what, bool named = true) {
  std::string text = ending.program + ": ";
  if (named) text += ending.voice_file + ": ";
  return text + what + "\n";
}

// " (the host's words for the failure)", when there is one.
std::string because(int host_error) {
  if (host_error == 0) return {};
  return std::string(" (") + std::strerror(host_error) + ")";
}

std::string at_byte(int64_t offset) { return offset >= 0 ? " at byte " + std::to_string(offset) : std::string(); }

// The byte that the reader had just read when it stopped: the one it found wrong.
int64_t last_byte(const ENDING& ending) { return ending.position > 0 ? ending.position - 1 : -1; }

// What sox writes most often is refused here (8-bit stereo as block type 8, 16-bit
// sound as type 9, 44.1 kHz above the player's rates); one command makes of any such
// file one that this player plays.
constexpr const char* kSoxCommand = "sox IN.voc -c 1 -b 8 -e unsigned-integer -r 22050 OUT.voc";

}  // namespace

std::string USAGE_LINE(const ENDING& ending) {
  return line(ending, "expects the name of one voice file (" + ending.program + " FILE.voc; " + ending.program + " --help)",
              false);
}

std::string NOT_FOUND_LINE(const ENDING& ending) {
  return line(ending, "no such file" + (ending.host_error == ENOENT ? std::string() : because(ending.host_error)));
}

// Which of the reader's and the file layer's errors it is comes from the error's name
// and the routine that raised it (the innermost of its trace); where in the file,
// from how far reading had got. A short read leaves the reader at the end of the file.
std::string FAILURE_LINE(const rt::Error* error, const ENDING& ending) {
  if (!error) return line(ending, "an error that is none of the program's own ended it", false);
  const std::string_view name = error->name();
  const std::string_view routine = error->trace().depth > 0 ? error->trace().places[0].name : "";
  const bool constraint = name == "CONSTRAINT_ERROR";
  const long long value = constraint ? static_cast<const CONSTRAINT_ERROR*>(error)->value() : 0;
  const bool at_end = ending.position >= 0 && ending.position == ending.size;

  if (starts_with(routine, "TEXT_IO.") || routine == "DOS_IO.WRITE") {
    return line(ending, "the listing could not be written to standard output" + because(ending.host_error), false);
  }
  if (name == "STORAGE_ERROR") return line(ending, "out of memory", false);
  if (starts_with(routine, "DOS_IO.")) {
    if (constraint) return line(ending, "the name is longer than the 127 characters the program takes");
    return line(ending, "cannot be read" + because(ending.host_error));
  }
  if (routine == "VOC_IO.OPEN") return line(ending, "not a voice file (it does not start with a Creative Voice File header)");
  if (routine == "VOC_IO.READ.THIS_RATE" && constraint) {
    return line(ending, "sound at " + std::to_string(value) + " samples a second" + at_byte(last_byte(ending)) +
                            ", above the 32767 that this player takes; " + kSoxCommand + " makes a file it plays");
  }
  if (routine == "VOC_IO.READ.THIS_PACK" && constraint) {
    return line(ending, "a packing code " + std::to_string(value) + at_byte(last_byte(ending)) +
                            " that this player does not know (it knows 0 to 3)");
  }
  // A block's type byte above 7: the only value of 8 to 255 that the reader's own
  // routine refuses (a marker, a repeat count and the lengths refuse others).
  if (routine == "VOC_IO.READ" && constraint && value >= 8 && value <= 255) {
    std::string what = "a block of type " + std::to_string(value) + at_byte(last_byte(ending)) +
                       ", a kind that this player does not read (it reads types 0 to 7)";
    if (value == 8 || value == 9) {
      what += value == 8 ? "; sox writes 8-bit stereo sound so" : "; sox writes 16-bit sound so";
      what += ", and this player plays 8-bit mono sound: " + std::string(kSoxCommand) + " makes a file it plays";
    }
    return line(ending, what);
  }
  if (starts_with(routine, "VOC_IO.READ")) {
    if (at_end || name == "VOC_IO.STATUS_ERROR") {
      return line(ending, "truncated: the file ends" + at_byte(ending.size) + ", before its terminator block");
    }
    const std::string where = ending.position >= 0 ? ", found before byte " + std::to_string(ending.position) : "";
    return line(ending, "a malformed block" + where);
  }
  std::string where = routine.empty() ? std::string() : " in " + std::string(routine);
  return line(ending, "the error " + std::string(name) + where + " ended the program", !ending.voice_file.empty());
}

}  // namespace TAPESCAN
