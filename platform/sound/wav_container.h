// The WAV container of a 16-bit mono sound file, written by the sound-file sink itself.
//
// libsndfile writes every other format, but not this one as every reader opens it: its
// WAV writer stops at 4 GiB of data, and its RF64 writer, even when it keeps a smaller
// file WAV (SFC_RF64_AUTO_DOWNGRADE), writes the format as WAVE_FORMAT_EXTENSIBLE (tag
// 0xFFFE) after a JUNK chunk, which a reader that expects PCM (Python's wave module,
// for one) refuses. The container is a header and the data chunk, so it is written
// here:
//
//   RIFF size WAVE              (RF64 FFFFFFFFh WAVE past 4 GiB)
//   JUNK, 28 bytes of zeros     (ds64 past 4 GiB: the RIFF and data sizes and the
//                                sample count in 64 bits, no table)
//   fmt , 16 bytes: tag 1 (PCM), 1 channel, the rate, rate x 2 bytes a second,
//         2 bytes a frame, 16 bits
//   data size                   (FFFFFFFFh past 4 GiB), then the samples, little-endian
//
// The JUNK chunk is the room that the ds64 chunk takes when the data grows past what
// 32 bits count, so that the samples never move.
#pragma once

#include <array>
#include <cstdint>

namespace platform::wav {

inline constexpr int kHeaderBytes = 80;

// The header for `data_bytes` bytes of 16-bit mono samples at `rate` per second.
std::array<uint8_t, kHeaderBytes> header(uint64_t data_bytes, uint32_t rate);

// The header of a stream, whose sizes are unknown when it begins: all the bits of the
// RIFF and data sizes set, as writers to a pipe give them; readers read to the end.
std::array<uint8_t, kHeaderBytes> stream_header(uint32_t rate);

// Whether `data_bytes` takes the RF64 form: a RIFF size of more than 32 bits.
bool is_rf64(uint64_t data_bytes);

}  // namespace platform::wav
