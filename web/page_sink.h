// The web page's sound sink: keeps the render in memory, in the bytes of the WAV file
// that tapescan-wav writes for it (48 kHz mono 16-bit: the header of wav_header()),
// and hands the whole file to the page when the sound is finished. Not paced: the
// sound chain renders as fast as it can, on the page's one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sound/sound_sink.h"

namespace web {

// The header that tapescan-wav's WAV file of `samples` samples begins with
// (platform/sound/wav_container.h): RIFF, a JUNK chunk kept for a 64-bit size, `fmt `
// with format tag 1 for 16-bit PCM, mono, then the `data` chunk's header.
std::vector<uint8_t> wav_header(uint64_t samples);

class PageSink final : public platform::SoundSink {
 public:
  PageSink();
  // Memory that cannot be had is the program's STORAGE_ERROR (std::bad_alloc), as
  // for any allocation.
  // The first sound or silence plays.
  void start() override;
  bool write(const int16_t* samples, size_t count) override;
  // Puts the header in front of the samples and gives the file to the page
  // (page.js: Module.renderDone(bytes, headerLength)); as tapescan-wav, not after a
  // run that failed before any sound or silence played.
  bool finish() override;
  // Out of storage: the samples go, and the page gets no render.
  void give_up() override;

 private:
  std::vector<uint8_t> file_;  // the header's room, then the samples as the file has them
  size_t header_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace web
