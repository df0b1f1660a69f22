// The WAV container the sound-file sink writes: the plain form below 4 GiB of data,
// RF64 past it, both with format tag 1; and a sink driven past 4 GiB.
#include "platform/sound/wav_container.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sound/sound_file_sink.h"

namespace {

using platform::wav::header;
using platform::wav::kHeaderBytes;

uint64_t le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}
std::string tag(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

// The fmt chunk at byte 48: 16 bytes of PCM, one 16-bit channel at 48 kHz.
void expect_pcm_format(const uint8_t* h) {
  EXPECT_EQ(tag(h + 48), "fmt ");
  EXPECT_EQ(le(h + 52, 4), 16u);
  EXPECT_EQ(le(h + 56, 2), 1u) << "format tag 1, PCM";
  EXPECT_EQ(le(h + 58, 2), 1u);
  EXPECT_EQ(le(h + 60, 4), 48000u);
  EXPECT_EQ(le(h + 64, 4), 96000u);
  EXPECT_EQ(le(h + 68, 2), 2u);
  EXPECT_EQ(le(h + 70, 2), 16u);
  EXPECT_EQ(tag(h + 72), "data");
}

TEST(WavContainer, PlainBelowWhat32BitsCountAndRf64FromThereOn) {
  // The largest data that a RIFF size counts, and two bytes more.
  constexpr uint64_t kLargestPlain = uint64_t{0xFFFFFFFF} - (kHeaderBytes - 8) - 1;
  const struct {
    uint64_t data;
    bool rf64;
  } cases[] = {{0, false}, {510826, false}, {kLargestPlain, false}, {kLargestPlain + 2, true}, {uint64_t{5} << 30, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(platform::wav::is_rf64(c.data), c.rf64);
    const auto h = header(c.data, 48000);
    EXPECT_EQ(tag(&h[8]), "WAVE");
    EXPECT_EQ(le(&h[16], 4), 28u);
    expect_pcm_format(h.data());
    if (!c.rf64) {
      EXPECT_EQ(tag(&h[0]), "RIFF");
      EXPECT_EQ(le(&h[4], 4), kHeaderBytes - 8 + c.data);
      EXPECT_EQ(tag(&h[12]), "JUNK");
      for (int i = 20; i < 48; ++i) EXPECT_EQ(h[i], 0) << i;
      EXPECT_EQ(le(&h[76], 4), c.data);
    } else {
      EXPECT_EQ(tag(&h[0]), "RF64");
      EXPECT_EQ(le(&h[4], 4), 0xFFFFFFFFu);
      EXPECT_EQ(tag(&h[12]), "ds64");
      EXPECT_EQ(le(&h[20], 8), kHeaderBytes - 8 + c.data) << "RIFF size";
      EXPECT_EQ(le(&h[28], 8), c.data) << "data size";
      EXPECT_EQ(le(&h[36], 8), c.data / 2) << "sample count";
      EXPECT_EQ(le(&h[44], 4), 0u) << "no table";
      EXPECT_EQ(le(&h[76], 4), 0xFFFFFFFFu);
    }
  }
}

// A sink driven with generated samples until its data passes 4 GiB, its header kept
// current as the program keeps it: the file is RF64 with format tag 1 and reads back at
// its true length with its last second in place. Needs about 4.3 GB of free space in the
// temporary folder, briefly (a scratch folder of its own, removed after).
TEST(WavContainer, ASinkWhoseDataPasses4GiBWritesRf64ThatReadsBackWhole) {
  char tmpl[] = "/tmp/rf64-sinkXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string path = dir + "/long.wav";
  // 2^31 + 48000 samples: more data than a WAV header's 32-bit sizes can count.
  constexpr uint64_t kSeconds = (uint64_t{1} << 31) / platform::kSinkRate + 2;
  constexpr uint64_t kSamples = kSeconds * platform::kSinkRate;
  if (std::filesystem::space(dir).available < kSamples * 2 + (uint64_t{2} << 30)) {
    std::filesystem::remove_all(dir);
    GTEST_SKIP() << "needs 6 GiB of free space in the temporary folder";
  }
  {
    auto sink = platform::make_sound_file_sink(path);
    std::vector<int16_t> second(platform::kSinkRate);
    for (size_t i = 0; i < second.size(); ++i) second[i] = static_cast<int16_t>(i % 1000);
    for (uint64_t s = 0; s < kSeconds; ++s) {
      second[0] = static_cast<int16_t>(s);  // marks each second
      ASSERT_TRUE(sink->write(second.data(), second.size())) << "second " << s;
    }
    ASSERT_TRUE(sink->finish());
  }
  EXPECT_EQ(std::filesystem::file_size(path), kHeaderBytes + kSamples * 2);
  uint8_t h[kHeaderBytes];
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(h), kHeaderBytes);
  EXPECT_EQ(tag(h), "RF64");
  EXPECT_EQ(tag(h + 12), "ds64");
  EXPECT_EQ(le(h + 28, 8), kSamples * 2);
  expect_pcm_format(h);

  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
  EXPECT_EQ(static_cast<uint64_t>(info.frames), kSamples) << "its true length";
  // The last second is where it belongs.
  const auto last = static_cast<sf_count_t>(kSamples - platform::kSinkRate);
  ASSERT_EQ(sf_seek(f, last, SEEK_SET), last);
  std::vector<int16_t> got(1000);
  ASSERT_EQ(sf_read_short(f, got.data(), 1000), 1000);
  EXPECT_EQ(got[0], static_cast<int16_t>(kSeconds - 1));
  EXPECT_EQ(got[999], 999);
  sf_close(f);
  // soxi, where it is installed, reads the same length.
  if (std::system("command -v soxi >/dev/null 2>&1") == 0) {
    FILE* p = popen(("soxi -s " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    EXPECT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::strtoull(line, nullptr, 10), kSamples) << line;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
