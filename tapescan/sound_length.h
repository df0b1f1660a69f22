// How long the sound of a voice file will be, guessed before it plays: from the file's
// size and its first block. The sound chain takes threads of its own only for a sound
// long enough to pay for starting them (platform::SpeakerSound::expect); the guess
// sets no byte of the sound.
#pragma once

#include <optional>

namespace TAPESCAN {

// The seconds of sound in the voice file open on `fd`, taking every byte after its
// header as sound at the rate and packing of its first block (a voice data block:
// one level code a sample unpacked, two a byte packed, one slot of the rate each);
// none for a file that is not a regular one, does not start with a voice file's
// header or whose first block is not voice data. Reads with pread: the file's offset
// stays where it is.
std::optional<double> expected_sound_seconds(int fd);

}  // namespace TAPESCAN
