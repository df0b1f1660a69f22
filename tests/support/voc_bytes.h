// Test helpers for the voice-file reader: a writer of voice-file bytes, a reader
// over the scripted DOS, and the outcome of a call as one line of text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_io.h"
#include "platform/dos/fake_dos.h"
#include "voc/voc_io.h"

namespace voc_test {

// The bytes of a voice file, built block by block. Sample bytes are numbered
// through the whole file (first sample 0) and hold sample_value(number), never 0,
// so that the test can tell delivered samples from the zero fill.
class VocBytes {
 public:
  // A 26-byte header: signature, data offset, version, check word.
  explicit VocBytes(uint16_t version = 0x010A, uint16_t check = 0x1129, uint16_t offset = 26,
                    bool zero_signature = false) {
    static constexpr char kSignature[] = "Creative Voice File\x1A";
    for (int i = 0; i < 20; ++i) bytes.push_back(zero_signature ? 0 : static_cast<uint8_t>(kSignature[i]));
    put2(offset);
    put2(version);
    put2(check);
  }
  static VocBytes empty() {
    VocBytes v;
    v.bytes.clear();
    return v;
  }

  static uint8_t sample_value(uint32_t number) { return static_cast<uint8_t>(number % 251 + 1); }

  VocBytes& raw(std::initializer_list<int> b) {
    for (int x : b) bytes.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  VocBytes& fill(size_t n, uint8_t value) {
    bytes.insert(bytes.end(), n, value);
    return *this;
  }
  // A block-type byte and a 3-byte length, nothing else.
  VocBytes& head(int type, uint32_t length) {
    bytes.push_back(static_cast<uint8_t>(type));
    put3(length);
    return *this;
  }
  VocBytes& samples(uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) bytes.push_back(sample_value(next_sample_++));
    return *this;
  }
  VocBytes& voice(int tc, int pack, uint32_t n) {
    head(1, n + 2).raw({tc, pack});
    return samples(n);
  }
  VocBytes& continuation(uint32_t n) {
    head(2, n);
    return samples(n);
  }
  VocBytes& silence(uint16_t n, int tc) {
    head(3, 3).put2(n);
    return raw({tc});
  }
  VocBytes& marker(uint16_t mark) { return head(4, 2).put2(mark); }
  // The text as given, NUL included.
  VocBytes& text(std::string_view body) {
    head(5, static_cast<uint32_t>(body.size()));
    bytes.insert(bytes.end(), body.begin(), body.end());
    return *this;
  }
  VocBytes& start_repeat(uint16_t count) { return head(6, 2).put2(count); }
  VocBytes& end_repeat() { return head(7, 0); }
  VocBytes& terminator() { return raw({0}); }
  // Drops the last n bytes.
  VocBytes& cut(size_t n) {
    bytes.resize(bytes.size() - n);
    return *this;
  }
  VocBytes& put2(uint16_t v) { return raw({v & 0xFF, v >> 8}); }
  VocBytes& put3(uint32_t v) { return raw({static_cast<int>(v & 0xFF), static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v >> 16 & 0xFF)}); }

  std::vector<uint8_t> bytes;

 private:
  uint32_t next_sample_ = 0;
};

// What a call did: "ok", or the error's name (with the value of a
// CONSTRAINT_ERROR) and the routine that raised it. Anything that is not an
// error of the system passes through and fails the test.
template <class F>
std::string outcome(F&& f) {
  try {
    f();
    return "ok";
  } catch (const CONSTRAINT_ERROR& e) {
    return "CONSTRAINT_ERROR " + std::to_string(e.value()) + " in " +
           (e.trace().depth ? e.trace().places[0].name : "?");
  } catch (const rt::Error& e) {
    return std::string(e.name()) + " in " + (e.trace().depth ? e.trace().places[0].name : "?");
  }
}

// One voice file served by the scripted DOS, with the caller's records.
struct Reader {
  static constexpr const char* kName = "SOUND.VOC";

  explicit Reader(const VocBytes& file_bytes) { dos.add_file(kName, file_bytes.bytes); }

  void open() { VOC_IO::OPEN(file, kName); }
  void read() { VOC_IO::READ(file, block); }
  std::string try_open() {
    return outcome([&] { open(); });
  }
  std::string try_read() {
    return outcome([&] { read(); });
  }
  uint32_t position() const { return dos.position(file.DOS_FILE.HANDLE); }
  // The counts of the read requests made so far.
  std::vector<uint32_t> read_counts() const {
    std::vector<uint32_t> out;
    for (const auto& c : dos.calls_of(platform::dos_fn::kRead)) out.push_back(c.count);
    return out;
  }

  platform::FakeDos dos;
  platform::ScopedDos scoped{dos};
  VOC_DATA::VOC_FILE file;
  VOC_DATA::VOICE_BLOCK block;
};

}  // namespace voc_test
