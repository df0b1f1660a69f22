#include "platform/sound/sound_file_sink.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

#include "platform/host/process.h"
#include "platform/host/stdout_writer.h"
#include "tests/support/sound_test_support.h"

namespace platform {
namespace {

using test::in_child;
using test::kFileKinds;
using test::FileKind;
using test::temp_path;
using test::slurp;


// The samples of a sound file as far as libsndfile can read them, whatever its header
// says of their number (a FLAC file being written does not know it yet).
std::vector<int16_t> read_through(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<int16_t> out;
  if (!f) return out;
  EXPECT_EQ(info.samplerate, kSinkRate);
  EXPECT_EQ(info.channels, 1);
  std::vector<int16_t> block(4096);
  for (sf_count_t n; (n = sf_read_short(f, block.data(), static_cast<sf_count_t>(block.size()))) > 0;) {
    out.insert(out.end(), block.begin(), block.begin() + n);
  }
  sf_close(f);
  return out;
}

TEST(SoundFileSink, TheFileIsAValidWavWhileItIsWrittenAndCompleteWhenFinished) {
  const std::string path = temp_path("wav-sink");
  auto sink = make_sound_file_sink(path);
  std::vector<int16_t> ramp(60000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i % 30000 - 15000);
  EXPECT_TRUE(sink->write(ramp.data(), ramp.size()));
  const test::Wav partial = test::read_wav(path);
  ASSERT_TRUE(partial.ok);
  EXPECT_EQ(partial.rate, 48000);
  EXPECT_EQ(partial.channels, 1);
  // A plain PCM WAV file (format tag 1), with room kept for a 64-bit size (a JUNK chunk).
  EXPECT_EQ(partial.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_GT(partial.samples.size(), 0u);
  EXPECT_TRUE(sink->finish());
  const test::Wav full = test::read_wav(path);
  ASSERT_TRUE(full.ok);
  EXPECT_EQ(full.samples, ramp);
  std::filesystem::remove(path);
  EXPECT_THROW(make_sound_file_sink("/nonexistent-dir/x.wav"), SoundError);
}

// Written in blocks that are no whole seconds, a WAV file's header counts every whole
// second written so far, and nothing stands past it but the second being written.
TEST(SoundFileSink, AWavHeaderCountsEveryWholeSecondOfBlocksWrittenSoFar) {
  const std::string path = temp_path("wav-blocks");
  auto sink = make_sound_file_sink(path);
  constexpr size_t kBlock = 31637;  // a block's samples ahead of the machine, about
  std::vector<int16_t> sound(7 * kBlock);
  for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>(i % 20011 - 10000);
  for (size_t written = kBlock; written <= sound.size(); written += kBlock) {
    SCOPED_TRACE(std::to_string(written) + " samples written");
    ASSERT_TRUE(sink->write(sound.data() + written - kBlock, kBlock));
    const size_t seconds = written / kSinkRate * kSinkRate;
    const test::Wav w = test::read_wav(path);
    ASSERT_TRUE(w.ok);
    EXPECT_TRUE(w.samples == std::vector<int16_t>(sound.begin(), sound.begin() + static_cast<std::ptrdiff_t>(seconds)));
    EXPECT_LE(std::filesystem::file_size(path), 80 + 2 * (seconds + kSinkRate)) << "at most the next second uncounted";
  }
  EXPECT_TRUE(sink->finish());
  EXPECT_TRUE(test::read_wav(path).samples == sound);
  std::filesystem::remove(path);
}

TEST(SoundFileSink, EveryFormatCanBeReadWhileItIsWrittenAndIsCompleteWhenFinished) {
  std::vector<int16_t> tone(3 * kSinkRate);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(0.13 * static_cast<double>(i)));
  // What the file held before: nothing (a new file), more bytes than the sound file
  // will have, fewer. None of it is ever read as sound, and the file ends as a new one.
  const std::string longer(tone.size() * 4 + 4097, '\x55');
  const std::string before[] = {"", longer, "short"};
  for (const FileKind& kind : kFileKinds) {
    std::string fresh;
    for (const std::string& held : before) {
      SCOPED_TRACE(std::string(kind.extension) + " over " + std::to_string(held.size()) + " bytes");
      const std::string path = temp_path("wav-sink-read", kind.extension);
      if (!held.empty()) std::ofstream(path, std::ios::binary) << held;
      auto sink = make_sound_file_sink(path);
      EXPECT_EQ(read_through(path).size(), 0u);
      EXPECT_TRUE(sink->write(tone.data(), tone.size()));
      // Up to the last complete frame or page; all of it where the header counts it.
      const std::vector<int16_t> partial = read_through(path);
      EXPECT_GT(partial.size(), 0u);
      EXPECT_LE(partial.size(), tone.size());
      if (kind.header_counts) {
        EXPECT_EQ(partial, tone);
      }
      EXPECT_TRUE(sink->finish());
      const std::vector<int16_t> full = read_through(path);
      if (kind.frame == 0) {
        EXPECT_EQ(full, tone);
      } else {
        EXPECT_NEAR(static_cast<double>(full.size()), static_cast<double>(tone.size()), kind.frame);
      }
      if (held.empty()) fresh = slurp(path);
      EXPECT_TRUE(slurp(path) == fresh);
      std::filesystem::remove(path);
    }
  }
}


// A child process that writes `seconds` of a level to a WAV sink under a file-size
// limit of `limit` bytes.
std::pair<int, std::string> write_wav_in_child(const std::string& path, rlim_t limit, int seconds) {
  return in_child(limit, [&] {
    // As the sink's owner does: a failure ends the program with the sink's report.
    SoundFileSink sink(path);
    std::vector<int16_t> second(kSinkRate, 1000);
    bool written = sink.begin();
    for (int i = 0; i < seconds && written; ++i) written = sink.write(second.data(), second.size());
    if (!written || !sink.finish()) {
      write_stdout("\r\nSorry, can't write file " + sink.output_name());
      exit_program(1);
    }
  });
}


TEST(SoundFileSinkFaults, AFailedWriteRemovesTheFileSaysSoAndEndsWithStatusOne) {
  // Under a file-size limit: the first write of the header, the sound, or the header's
  // last update fails or falls short.
  struct Case {
    rlim_t limit;
    int seconds;
    const char* name;
  };
  const Case cases[] = {
      {0, 1, "no room for the header"},
      {20, 1, "the header cut short"},
      {kSinkRate * 2 * 3 + 10, 5, "in the middle of the sound"},
      {kSinkRate * 2 * 5 + 30, 5, "the last samples cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("wav-full");
    const auto [status, out] = write_wav_in_child(path, c.limit, c.seconds);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "\r\nSorry, can't write file " + path);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the incomplete file is removed";
    std::filesystem::remove(path);
  }
  // With room enough the same run succeeds, quietly.
  const std::string path = temp_path("wav-room");
  const auto [status, out] = write_wav_in_child(path, RLIM_INFINITY, 5);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(test::read_wav(path).samples.size(), size_t{5 * kSinkRate});
  std::filesystem::remove(path);
}


TEST(SoundFileSinkFaults, NothingIsWrittenOrLeftBeforeBegin) {
  // A file that was not there is removed again; one that was stays as it was.
  const std::string path = temp_path("wav-unused");
  {
    SoundFileSink sink(path);
    EXPECT_TRUE(std::filesystem::exists(path));
    std::vector<int16_t> some(1000, 5);
    EXPECT_TRUE(sink.write(some.data(), some.size()));
    EXPECT_TRUE(sink.finish());
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  std::ofstream(path) << "keep me";
  {
    SoundFileSink sink(path);
    sink.abandon();
  }
  {
    SoundFileSink sink(path);
  }
  EXPECT_EQ(slurp(path), "keep me");
  // Samples written before begin() come first in the file.
  {
    SoundFileSink sink(path);
    std::vector<int16_t> early(300, 7), late(200, -7);
    EXPECT_TRUE(sink.write(early.data(), early.size()));
    EXPECT_TRUE(sink.begin());
    EXPECT_TRUE(sink.write(late.data(), late.size()));
    EXPECT_TRUE(sink.finish());
  }
  const test::Wav w = test::read_wav(path);
  ASSERT_EQ(w.samples.size(), 500u);
  EXPECT_EQ(w.samples[299], 7);
  EXPECT_EQ(w.samples[300], -7);
  std::filesystem::remove(path);
}

TEST(SoundFileSinkFaults, AFifoForAFormatThatIsSoughtBackToOrADirectoryIsRefusedAtOnce) {
  const std::string fifo = temp_path("wav-fifo", ".flac");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(SoundFileSink{fifo}, SoundError) << "no reader";
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(SoundFileSink{fifo}, SoundError) << "with a reader";
  close(reader);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  std::filesystem::remove(fifo);
  EXPECT_THROW(SoundFileSink{std::filesystem::temp_directory_path().string()}, SoundError);
  EXPECT_THROW(SoundFileSink{"/nonexistent-dir/x.wav"}, SoundError);
}

TEST(SoundFileSinkFaults, AiffSoundPastWhatItsHeaderCountsFailsAsAFullDiskDoes) {
  // An AIFF file counts its bytes in 32 bits: 4 GiB of sound would be counted wrong.
  const std::string path = temp_path("wav-aiff-4g", ".aiff");
  constexpr int kSeconds = (int64_t{1} << 31) / kSinkRate + 2;
  const auto space = std::filesystem::space(std::filesystem::path(path).parent_path());
  if (space.available < (uint64_t{6} << 30)) GTEST_SKIP() << "needs 6 GiB of free space in the temporary folder";
  const auto [status, out] = write_wav_in_child(path, RLIM_INFINITY, kSeconds);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "\r\nSorry, can't write file " + path);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the file that could not be counted is removed";
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace platform
