// signflip IN OUT: converts a raw 8-bit sample file between unsigned and signed samples.
#include <cstddef>
#include <span>

#include "converter.h"
#include "posix_system.h"

int main(int argc, char** argv) {
  signflip::open_standard_streams();
  signflip::prepare_signals();
  signflip::PosixSystem system;
  std::span<const char* const> words;
  if (argc > 1) words = {argv + 1, static_cast<std::size_t>(argc - 1)};
  return signflip::run(system, words);
}
