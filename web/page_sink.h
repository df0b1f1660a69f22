// The web page's sound sink: hands the render to the page as it is made
// (render_worker.js): 16-bit samples as the WAV file of tapescan-wav has them (48 kHz
// mono), 2 MiB at a time (Module.renderPiece), and after every stretch of 65536 samples
// (about 1.4 s of sound) how far the render has got, with the lowest and highest
// sample of each `bin` samples for the page's waveform (Module.renderProgress); at the
// end the header that the WAV file begins with (Module.renderDone). The page keeps the
// pieces, so the program's memory does not grow with the length of the sound. Not
// paced: the sound chain renders as fast as it can, on the one thread of the page's
// worker.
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
  static constexpr size_t kStretch = 65536;  // samples between two reports of progress
  static constexpr size_t kPiece = 16 * kStretch;

  // The room for one piece and its bins is taken here, once (std::bad_alloc is the
  // program's STORAGE_ERROR, as for any allocation). `bin`: 1 or more.
  explicit PageSink(size_t bin);
  // The first sound or silence plays.
  void start() override;
  bool write(const int16_t* samples, size_t count) override;
  // Hands over the last piece, then the header for all the samples: the page then has
  // the whole WAV file (Module.renderDone(header)). As tapescan-wav, not after a run
  // that failed before any sound or silence played: the page is told to drop what it
  // has (Module.renderDropped()).
  bool finish() override;
  // Out of storage: the page drops the pieces it has and gets no render.
  void give_up() override;

 private:
  // The bins of the piece's samples from `reported_` to `to`.
  void bin_up_to(size_t to);
  // How far the render has got, and the bins completed since the last report.
  void report();
  void end_bin();
  void hand_over();

  std::vector<int16_t> piece_;
  size_t filled_ = 0;
  size_t reported_ = 0;
  uint64_t samples_ = 0;  // in the pieces handed over
  const size_t bin_;
  std::vector<int16_t> bins_;  // lowest and highest, bin after bin, since the last report
  size_t in_bin_ = 0;
  int16_t lo_ = INT16_MAX, hi_ = INT16_MIN;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace web
