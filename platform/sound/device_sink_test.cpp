/*
 * Drives the device sink once with no device to open and then with SDL's disk driver in a device's
 * place. The first test checks the message on standard error and the pace of the writes; the
 * second reads back what the driver wrote and compares it with the samples sent. Both steer the
 * sound libraries through the process's environment, which must be set before start(), where the
 * device is opened.
 */
#include "platform/sound/device_sink.h"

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

#include "tests/support/sound_test_support.h"

namespace platform {
namespace {

using test::temp_path;
using test::slurp;

TEST(DeviceSink, WithoutADeviceOneLineSaysSoAndTheSoundIsPacedByTheHostClock) {
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  unsetenv("PULSE_SERVER");
  testing::internal::CaptureStderr();
  // Captured apart from standard error, so that the message takes its plain form, ended by a
  // newline, and not the one that begins with CR LF.
  testing::internal::CaptureStdout();
  auto sink = make_device_sink("tapescan");
  sink->start();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  ASSERT_NE(err.find("the sound goes nowhere"), std::string::npos) << err;
  // The first newline is also the last character: exactly one line.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_EQ(err.rfind("tapescan: ", 0), 0u) << err;

  // Half a second of samples takes the host clock's half second, less the lead.
  std::vector<int16_t> chunk(480);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(sink->write(chunk.data(), chunk.size()));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 0.38);
  EXPECT_LE(took, 0.6);
}

// SDL's disk driver stands for the device: it takes the queue a buffer at a time, at a
// device's pace, and writes every buffer it takes to a file.
TEST(DeviceSink, EverySampleReachesTheDeviceInOrderWithoutAGapBeforeItCloses) {
  struct Case {
    const char* name;
    size_t samples;
    double least_seconds;  // the writes take at least this long: the device's pace
  };
  const Case cases[] = {
      {"shorter than the lead: finish() starts the device", kSinkRate / 100, 0},
      {"a second: paced by the device, at most its lead ahead", kSinkRate, 0.7},
  };
  const char* const driver = std::getenv("SDL_AUDIODRIVER");
  // A copy, since setenv() below may invalidate what getenv() returned.
  const std::string before = driver ? driver : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("device-disk", ".raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    auto sink = make_device_sink("tapescan");
    testing::internal::CaptureStderr();
    sink->start();
    const std::string err = testing::internal::GetCapturedStderr();  // the driver names its file there
    EXPECT_EQ(err.find("no sound device"), std::string::npos) << err;

    // No two neighbours alike, none of them silence.
    std::vector<int16_t> sound(c.samples);
    // Values run from 1 to 30011 and then start again, so 0 marks silence alone, and a lost buffer
    // of, say, 4096 samples shows as a mismatch.
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>(1 + i % 30011);
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < sound.size(); i += 480) EXPECT_TRUE(sink->write(sound.data() + i, std::min<size_t>(480, sound.size() - i)));
    const double wrote = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(sink->finish());
    // The sink shuts SDL's audio down before the driver's variables are put back.
    sink.reset();
    if (driver) {
      setenv("SDL_AUDIODRIVER", before.c_str(), 1);
    } else {
      unsetenv("SDL_AUDIODRIVER");
    }
    unsetenv("SDL_DISKAUDIOFILE");

    const std::string bytes = slurp(path);
    std::filesystem::remove(path);
    std::vector<int16_t> played(bytes.size() / 2);
    std::memcpy(played.data(), bytes.data(), played.size() * 2);
    // Skips the buffer of silence that start() queues ahead of the sound.
    const auto first = std::find_if(played.begin(), played.end(), [](int16_t v) { return v != 0; });
    // Must stop the test when too little was played: the comparison below reads sound.size()
    // values from `first` on.
    ASSERT_GE(played.end() - first, static_cast<ptrdiff_t>(sound.size())) << "the sound reached the device to its end";
    const auto differ = std::mismatch(sound.begin(), sound.end(), first).first;
    EXPECT_EQ(differ - sound.begin(), static_cast<ptrdiff_t>(sound.size())) << "the sound as written, without a gap";
    EXPECT_TRUE(std::all_of(first + static_cast<ptrdiff_t>(sound.size()), played.end(), [](int16_t v) { return v == 0; }))
        << "silence after it";
    // finish() is not in this time. With 4096-sample buffers the lead is 2 * 4096 + 1200 = 9392
    // samples, so about 0.2 s may still be queued when the last write returns.
    EXPECT_GE(wrote, c.least_seconds);
    EXPECT_LE(wrote, c.least_seconds + 0.5);
  }
}

}  // namespace
}  // namespace platform
