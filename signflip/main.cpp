// signflip IN OUT: converts a raw 8-bit sample file between unsigned and signed samples.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "converter.h"
#include "posix_system.h"

namespace {

// Answers a help or version request directly, and otherwise hands the command-line words to run
// together with a PosixSystem. The start-up calls in main precede both paths, so even the help
// text is written with descriptors and signals prepared.
constexpr std::string_view kHelp =
    "usage: signflip IN OUT\n"
    "Converts a raw 8-bit sample file between unsigned samples (Macintosh and Atari\n"
    "sounds) and signed samples (Amiga sounds) by adding 128, modulo 256, to every byte;\n"
    "the same run converts either way. Every byte counts as a sample: headers are\n"
    "converted like sample data, compressed sounds are not recognised.\n"
    "\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n"
    "\n"
    "Exit status: 0 after a complete conversion, 1 after the usage text or a failure\n"
    "message (an incomplete output is removed).\n"
    "The manual: man ./man/signflip.1 in the source folder, man signflip once installed.\n";

// `--help` or `--version` as the first word: the text on standard output, status 0
// (1 when it cannot be written there).
bool answer(const char* word, int& status) {
  const std::string_view option = word;
  std::string text;
  if (option == "--help" || option == "-h") text = kHelp;
  else if (option == "--version") text = std::string("signflip ") + signflip::kVersion + "\n";
  else return false;
  status = 0;
  // One write may take only part of the text: if 100 of 700 bytes go out, the next pass offers the
  // remaining 600.
  for (std::string_view left = text; !left.empty();) {
    const ssize_t n = ::write(1, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying it might never end.
    if (n <= 0) {
      status = 1;
      break;
    }
    left.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  signflip::open_standard_streams();
  signflip::prepare_for_lack_of_memory(signflip::kNoMemoryLine);
  // With SIGPIPE ignored, help sent to a closed pipe ends in status 1 through the failed write in
  // answer.
  signflip::prepare_signals();
  // status starts unset and is read only after answer returns true, having set it.
  if (int status; argc > 1 && answer(argv[1], status)) return status;
  signflip::PosixSystem system;
  std::span<const char* const> words;
  // Skips the program name; with argc 0 the subtraction would wrap to a huge length.
  if (argc > 1) words = {argv + 1, static_cast<std::size_t>(argc - 1)};
  return signflip::run(system, words);
}
