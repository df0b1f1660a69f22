#include "web/page_sink.h"

#include <emscripten.h>

#include <algorithm>
#include <cstring>

#include "platform/host/process.h"
#include "platform/sound/wav_container.h"

namespace web {
namespace {
constexpr uint32_t kBytesPerSample = 2;
}  // namespace

std::vector<uint8_t> wav_header(uint64_t samples) {
  const auto h = platform::wav::header(samples * kBytesPerSample, platform::kSinkRate);
  return {h.begin(), h.end()};
}

PageSink::PageSink(size_t bin) : piece_(kPiece), bin_(bin) { bins_.reserve(2 * (kStretch / bin + 1)); }

void PageSink::end_bin() {
  bins_.push_back(lo_);
  bins_.push_back(hi_);
  lo_ = INT16_MAX;
  hi_ = INT16_MIN;
  in_bin_ = 0;
}

void PageSink::bin_up_to(size_t to) {
  while (reported_ < to) {
    const size_t n = std::min(to - reported_, bin_ - in_bin_);
    int16_t lo = lo_, hi = hi_;  // a plain loop, which the compiler makes vector code of
    for (const int16_t* s = piece_.data() + reported_; s != piece_.data() + reported_ + n; ++s) {
      lo = std::min(lo, *s);
      hi = std::max(hi, *s);
    }
    lo_ = lo;
    hi_ = hi;
    in_bin_ += n;
    reported_ += n;
    if (in_bin_ == bin_) end_bin();
  }
}

void PageSink::report() {
  EM_ASM({ Module.renderProgress($0, HEAP16.subarray($1 >> 1, ($1 >> 1) + $2)); },
         static_cast<double>(samples_ + reported_), bins_.data(), bins_.size());
  bins_.clear();
}

// wasm is little-endian, as the file is: the page takes the piece's bytes as they are.
void PageSink::hand_over() {
  if (filled_ > 0) EM_ASM({ Module.renderPiece(HEAPU8.subarray($0, $0 + $1)); }, piece_.data(), filled_ * kBytesPerSample);
  samples_ += filled_;
  filled_ = 0;
  reported_ = 0;
}

bool PageSink::write(const int16_t* samples, size_t count) {
  if (finished_) return true;  // nothing comes after the finish
  while (count > 0) {
    const size_t n = std::min(count, kPiece - filled_);
    std::memcpy(piece_.data() + filled_, samples, n * sizeof(int16_t));
    filled_ += n;
    samples += n;
    count -= n;
    if (filled_ - reported_ >= kStretch) {
      bin_up_to(filled_ - (filled_ - reported_) % kStretch);
      report();
    }
    if (filled_ == kPiece) hand_over();
  }
  return true;
}

void PageSink::give_up() {
  if (finished_) return;
  finished_ = true;
  EM_ASM({ Module.renderDropped(); });
}

void PageSink::start() { started_ = true; }

bool PageSink::finish() {
  if (finished_) return true;
  finished_ = true;
  // As tapescan-wav: a run that fails before any sound or silence has played leaves no
  // file.
  if (!started_ && platform::ending_status() > 0) {
    EM_ASM({ Module.renderDropped(); });
    return true;
  }
  bin_up_to(filled_);
  if (in_bin_ > 0) end_bin();  // the last bin may hold fewer samples
  report();
  hand_over();
  const std::vector<uint8_t> header = wav_header(samples_);
  EM_ASM({ Module.renderDone(HEAPU8.slice($0, $0 + $1)); }, header.data(), header.size());
  return true;
}

}  // namespace web
