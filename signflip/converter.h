// signflip: converts raw 8-bit sample files between unsigned samples (Macintosh, Atari) and
// signed samples (Amiga) by adding 128, modulo 256, to every byte. The same operation converts
// in both directions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "system.h"

namespace signflip {

inline constexpr const char* kVersion = "0.1";

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;

// What is printed when the memory for the sound cannot be had, as printed (CR LF).
inline constexpr std::string_view kNoMemoryLine = "Could not allocate enough ram for the sound -- sorry.\r\n";

// Adds 128, modulo 256, to every byte.
void flip_signs(std::span<std::uint8_t> bytes);

// The whole program. words are the command line arguments after the program name: the input
// file name, the output file name, and any others, which are ignored. Returns the exit status.
int run(System& system, std::span<const char* const> words);

}  // namespace signflip
