// The lister's programs under the faults of the world around them: standard streams
// that are closed, signals at start-up, two runs on one output, an output's folder
// removed, a process killed, an address-space limit. Each case runs the built
// programs in a scratch folder of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/sound_test_support.h"
#include "tests/support/voc_bytes.h"

namespace {

namespace fs = std::filesystem;
using program_test::Result;
using program_test::RunOptions;
using voc_test::VocBytes;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Whether libsndfile reads the whole file back.
bool valid_sound(const std::string& path) { return platform::test::read_wav(path).ok; }

// A voice file of `seconds` of sound at 8000 samples a second.
std::vector<uint8_t> long_voc(int seconds) { return VocBytes().voice(131, 0, 8000u * seconds).terminator().bytes; }

// No sound device to be had: the live player keeps the host clock's pace in silence.
const std::vector<std::string> kNoDevice = {"XDG_RUNTIME_DIR=/nonexistent", "SDL_AUDIODRIVER=pulseaudio", "PULSE_SERVER="};

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tapescanfaultsXXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  Result run(std::vector<std::string> argv, const RunOptions& options = {}) const {
    return program_test::run(dir_, std::move(argv), options);
  }
  std::string dir_;
};

// A program started with a standard stream closed finds it open on /dev/null, so no
// file it opens takes the stream's place: the listing is not written into the sound
// file (it cannot be written at all, and the run ends as with a closed pipe), the
// notice on standard error neither, and the voice file is not read as the keyboard.
TEST_F(Faults, ClosedStandardStreamsAreTakenByNoFile) {
  write_file(path("a.voc"), VocBytes().marker(1).voice(131, 0, 8000).marker(2).terminator().bytes);
  const std::string listing = "\r\nmarker= 1\r\nsound  8000@ 8000 UNPACKED\r\nmarker= 2\r\n";

  // Standard output closed: status 5 after the first line cannot be written, and the
  // file is valid, with none of the listing in it.
  for (const char* name : {"out.wav", "out.flac", "out.mp3", "out.aiff"}) {
    SCOPED_TRACE(name);
    const Result r = run({TAPESCAN_WAV_BIN, "a.voc", name}, {.closed = {1}});
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(valid_sound(path(name)));
    EXPECT_EQ(slurp(path(name)).find("marker="), std::string::npos);
  }
  EXPECT_EQ(run({TAPESCAN_BIN, "a.voc"}, {.env = kNoDevice, .closed = {1}}).status, 5);

  // Standard input or error closed: the same file, byte for byte, as with both open
  // (on the xt, the machine is named on standard error).
  const RunOptions xt{.env = {"TAPESCAN_PC=xt"}};
  const Result open = run({TAPESCAN_WAV_BIN, "a.voc", "open.wav"}, xt);
  ASSERT_EQ(open.status, 0);
  ASSERT_EQ(open.out, listing);
  const std::string sound = slurp(path("open.wav"));
  for (const int fd : {0, 2}) {
    SCOPED_TRACE(fd);
    const Result r = run({TAPESCAN_WAV_BIN, "a.voc", "closed.wav"}, {.env = {"TAPESCAN_PC=xt"}, .closed = {fd}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, listing);
    EXPECT_TRUE(slurp(path("closed.wav")) == sound) << "the same bytes";
  }
}

// With standard input closed, the voice file is no keyboard: a second of silence
// plays for its second.
TEST_F(Faults, AClosedStandardInputCutsNoSilenceShort) {
  write_file(path("pause.voc"), VocBytes().marker(1).silence(7999, 131).marker(2).terminator().bytes);
  const auto started = std::chrono::steady_clock::now();
  const Result r = run({TAPESCAN_BIN, "pause.voc"}, {.env = kNoDevice, .closed = {0}});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "\r\nmarker= 1\r\nsilence       1.0000\r\nmarker= 2\r\n");
  EXPECT_GE(seconds, 0.8) << "the silence is played out (the pace runs up to 100 ms ahead)";
}

// A SIGINT that comes as soon as the sound file exists, before the voice file has
// opened, ends the run as Ctrl-C does anywhere else: status 1, and no empty file
// left behind (either none at all, or, when the render had begun, a valid one).
TEST_F(Faults, ASigintAsTheSoundFileIsCreatedEndsWithStatusOne) {
  write_file(path("long.voc"), long_voc(3));
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
  for (int attempt = 0; attempt < 20; ++attempt) {
    SCOPED_TRACE(attempt);
    fs::remove(path("out.wav"));
    const program_test::Running p = program_test::start(dir_, {TAPESCAN_WAV_BIN, "long.voc", "out.wav"});
    pollfd created{watch, POLLIN, 0};
    ASSERT_EQ(poll(&created, 1, 10000), 1) << "the sound file is created";
    kill(p.pid, SIGINT);
    alignas(inotify_event) char events[4096];
    while (read(watch, events, sizeof events) > 0) {
    }
    const Result r = program_test::finish(p);
    EXPECT_EQ(r.status, 1) << "not ended by the signal itself";
    if (fs::exists(path("out.wav"))) {
      EXPECT_TRUE(valid_sound(path("out.wav"))) << fs::file_size(path("out.wav")) << " bytes";
    }
    if (HasFailure()) break;
  }
  close(watch);
}

}  // namespace
