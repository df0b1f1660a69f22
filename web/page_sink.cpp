#include "web/page_sink.h"

#include <emscripten.h>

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

PageSink::PageSink() : header_(wav_header(0).size()) { file_.resize(header_); }

bool PageSink::write(const int16_t* samples, size_t count) {
  if (finished_) return true;  // nothing comes after the finish
  const size_t at = file_.size();
  file_.resize(at + count * kBytesPerSample);
  // wasm is little-endian, as the file is.
  std::memcpy(file_.data() + at, samples, count * kBytesPerSample);
  return true;
}

void PageSink::give_up() {
  finished_ = true;
  std::vector<uint8_t>().swap(file_);
}

void PageSink::start() { started_ = true; }

bool PageSink::finish() {
  if (finished_) return true;
  finished_ = true;
  // As tapescan-wav: a run that fails before any sound or silence has played leaves no
  // file.
  if (!started_ && platform::ending_status() > 0) return true;
  const std::vector<uint8_t> header = wav_header((file_.size() - header_) / kBytesPerSample);
  // The header's length does not depend on the count.
  std::memcpy(file_.data(), header.data(), header_);
  EM_ASM({ Module.renderDone(HEAPU8.slice($0, $0 + $1), $2); }, file_.data(), file_.size(), header_);
  return true;
}

}  // namespace web
