#include "web/page_sink.h"

#include <emscripten.h>

#include <cstring>

namespace web {
namespace {

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put_id(std::vector<uint8_t>& out, const char (&id)[5]) { out.insert(out.end(), id, id + 4); }

constexpr uint32_t kChannels = 1;
constexpr uint32_t kBytesPerSample = 2;

}  // namespace

std::vector<uint8_t> wav_header(uint64_t samples) {
  const uint32_t data = static_cast<uint32_t>(samples * kBytesPerSample);
  std::vector<uint8_t> h;
  put_id(h, "RIFF");
  put32(h, 0);  // the RIFF size, once the header's length is known
  put_id(h, "WAVE");
  put_id(h, "JUNK");
  put32(h, 24);
  h.insert(h.end(), 24, 0);
  put_id(h, "fmt ");
  put32(h, 40);
  put16(h, 0xFFFE);  // WAVE_FORMAT_EXTENSIBLE
  put16(h, kChannels);
  put32(h, platform::kSinkRate);
  put32(h, platform::kSinkRate * kChannels * kBytesPerSample);
  put16(h, kChannels * kBytesPerSample);
  put16(h, 16);  // bits per sample
  put16(h, 22);  // the extension's size
  put16(h, 16);  // valid bits
  put32(h, 4);   // channel mask: front centre
  // KSDATAFORMAT_SUBTYPE_PCM
  static constexpr uint8_t kPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  h.insert(h.end(), kPcm, kPcm + 16);
  put_id(h, "fact");
  put32(h, 4);
  put32(h, static_cast<uint32_t>(samples));
  put_id(h, "data");
  put32(h, data);
  const uint32_t riff = static_cast<uint32_t>(h.size() - 8 + data);
  for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return h;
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

bool PageSink::finish() {
  if (finished_) return true;
  finished_ = true;
  const std::vector<uint8_t> header = wav_header((file_.size() - header_) / kBytesPerSample);
  // The header's length does not depend on the count.
  std::memcpy(file_.data(), header.data(), header_);
  EM_ASM({ Module.renderDone(HEAPU8.slice($0, $0 + $1), $2); }, file_.data(), file_.size(), header_);
  return true;
}

}  // namespace web
