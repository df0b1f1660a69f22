// The lister's programs under the faults of the world around them: standard streams
// that are closed, signals at start-up, two runs on one output, an output's folder
// removed or renamed, outputs that are no regular file, a listing whose reader leaves,
// a process killed, an address-space limit. Each case runs the built programs in a
// scratch folder of its own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/programs_under_test.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/sound_test_support.h"
#include "tests/support/voc_bytes.h"

namespace {

namespace fs = std::filesystem;
using program_test::Result;
using program_test::RunOptions;
using voc_test::VocBytes;

using program_test::slurp;
using program_test::write_file;

// Whether libsndfile reads the whole file back.
bool valid_sound(const std::string& path) { return platform::test::read_wav(path).ok; }

const RunOptions kWithStderr{.keep_stderr = true};

// Under the address sanitizer the programs run several times slower: renders that must
// overlap may be shorter.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlower = 5;
#else
constexpr int kSlower = 1;
#endif

// A voice file of `seconds` of sound at 8000 samples a second.
std::vector<uint8_t> long_voc(int seconds) { return VocBytes().voice(131, 0, 8000u * seconds).terminator().bytes; }

using program_test::kNoDevice;

class Faults : public program_test::ScratchFolderTest {
 protected:
  Result run(std::vector<std::string> argv, const RunOptions& options = {}) const {
    return program_test::run(dir_, std::move(argv), options);
  }
};

// A program started with a standard stream closed finds it open on /dev/null, so no
// file it opens takes the stream's place: the listing is not written into the sound
// file (it cannot be written at all, and the run ends as with a closed pipe), the
// notice on standard error neither, and the voice file is not read as the keyboard.
TEST_F(Faults, ClosedStandardStreamsAreTakenByNoFile) {
  write_file(path("a.voc"), VocBytes().marker(1).voice(131, 0, 8000).marker(2).terminator().bytes);
  const std::string listing = "\r\nmarker= 1\r\nsound  8000@ 8000 UNPACKED\r\nmarker= 2\r\n";

  // Standard output closed: status 5 after the first line cannot be written, before
  // any sound has played, so no sound file is left (nor any of the listing in one).
  for (const char* name : {"out.wav", "out.flac", "out.mp3", "out.aiff"}) {
    SCOPED_TRACE(name);
    const Result r = run({TAPESCAN_WAV_BIN, "a.voc", name}, {.closed = {1}});
    EXPECT_EQ(r.status, 5);
    EXPECT_FALSE(std::filesystem::exists(path(name)));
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
// left behind (either none at all, or, when the render had begun, a valid one). The
// sound is long enough that the render is still going when the signal comes, however
// late the test is woken: a render that has ended before it ends with status 0.
TEST_F(Faults, ASigintAsTheSoundFileIsCreatedEndsWithStatusOne) {
  write_file(path("long.voc"), long_voc(60));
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

// Waits until something is created in the folder `watch` looks at (false after 10 s).
bool created(int watch) {
  pollfd event{watch, POLLIN, 0};
  if (poll(&event, 1, 10000) != 1) return false;
  alignas(inotify_event) char events[4096];
  while (read(watch, events, sizeof events) > 0) {
  }
  return true;
}

// Two renders to one output at once: the one that finds it taken is refused before it
// writes anything, and the other's file is whole. The voice files differ, so that a
// mixture shows, and long enough for the runs to overlap: 30 s for the formats
// that render fastest, 10 s for the others.
TEST_F(Faults, TwoRendersToOneOutputNeverBothSucceed) {
  write_file(path("a30.voc"), long_voc(30 / kSlower));
  write_file(path("b30.voc"), VocBytes().voice(165, 0, 300000 / kSlower).terminator().bytes);
  write_file(path("a10.voc"), long_voc(10 / kSlower));
  write_file(path("b10.voc"), VocBytes().voice(165, 0, 75000 / kSlower).terminator().bytes);
  const char* const formats[] = {"flac", "wav", "ogg", "mp3"};
  for (int attempt = 0; attempt < 24; ++attempt) {
    const std::string format = formats[attempt % 4];
    const std::string out = "out." + format;
    const bool fast = format == "wav" || format == "flac";
    const std::string voices[2] = {fast ? "a30.voc" : "a10.voc", fast ? "b30.voc" : "b10.voc"};
    SCOPED_TRACE(std::to_string(attempt) + ": " + out);
    std::string alone[2];
    for (int i = 0; i < 2 && attempt < 4; ++i) {
      ASSERT_EQ(run({TAPESCAN_WAV_BIN, voices[i], std::to_string(i) + "." + format}).status, 0);
    }
    for (int i = 0; i < 2; ++i) alone[i] = slurp(path(std::to_string(i) + "." + format));
    const int first = attempt / 4 % 2;  // which one is started first
    const program_test::Running a = program_test::start(dir_, {TAPESCAN_WAV_BIN, voices[first], out});
    const program_test::Running b = program_test::start(dir_, {TAPESCAN_WAV_BIN, voices[1 - first], out});
    Result results[2];
    results[first] = program_test::finish(a);
    results[1 - first] = program_test::finish(b);
    const std::string file = slurp(path(out));
    int succeeded = 0;
    for (int i = 0; i < 2; ++i) {
      if (results[i].status == 0) {
        ++succeeded;
        EXPECT_TRUE(file == alone[i]) << voices[i] << "'s render is whole";
      } else {
        EXPECT_EQ(results[i].status, 1);
        EXPECT_EQ(results[i].out, "Sorry, can't create file " + out) << "refused before anything else";
      }
    }
    EXPECT_EQ(succeeded, 1);
    if (HasFailure()) break;
  }
}

// Renders long.voc into sub/NAME and does `meanwhile` to the folder once the file is
// being written (a folder that goes while the file is claimed is one where it cannot
// be created); expects the run to say that the file could not be written (status 1,
// the message last) and returns its line on standard error.
std::string render_while(const std::string& dir, const std::string& name, const std::function<void()>& meanwhile) {
  fs::create_directory(dir + "/sub");
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  EXPECT_GE(inotify_add_watch(watch, (dir + "/sub").c_str(), IN_MODIFY), 0);
  const std::string out = "sub/" + name;
  const program_test::Running p = program_test::start(dir, {TAPESCAN_WAV_BIN, "long.voc", out}, kWithStderr);
  EXPECT_TRUE(created(watch));
  meanwhile();
  const Result r = program_test::finish(p);
  close(watch);
  const std::string message = "\r\nSorry, can't write file " + out;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.size() >= message.size() && r.out.substr(r.out.size() - message.size()) == message) << r.out;
  return r.err;
}

// The output's folder removed during the render: the file is gone with it, and the run
// says that it could not be written (status 1) instead of reporting success.
TEST_F(Faults, AnOutputWhoseFolderIsRemovedIsReportedAsNotWritten) {
  write_file(path("long.voc"), long_voc(60 / kSlower));
  for (const std::string name : {"out.wav", "out.ogg", "out.aiff"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(render_while(dir_, name, [&] { fs::remove_all(path("sub")); }),
              "tapescan-wav: sub/" + name + ": is no longer there under that name: the file was removed while it was "
              "written (its folder with it, or by another program)\n");
  }
}

// The output's folder renamed during the render: the file is complete under its new
// name, and the run says so (status 1: the sound is not where it was asked for).
TEST_F(Faults, AnOutputWhoseFolderIsRenamedIsSaidToBeCompleteWhereItWent) {
  write_file(path("long.voc"), long_voc(60 / kSlower));
  for (const std::string name : {"out.wav", "out.flac"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(run({TAPESCAN_WAV_BIN, "long.voc", "whole-" + name}).status, 0);
    fs::remove_all(path("moved"));
    EXPECT_EQ(render_while(dir_, name, [&] { fs::rename(path("sub"), path("moved")); }),
              "tapescan-wav: sub/" + name +
                  ": is no longer there under that name: the complete file was moved while it was written (its "
                  "folder renamed, say), and is now " + path("moved/") + name + "\n");
    EXPECT_TRUE(slurp(path("moved/") + name) == slurp(path("whole-" + name))) << "the whole render";
  }
}

// Outputs that are no regular file: a device takes every format, written as it comes;
// a FIFO or a pipe takes a WAV whose header gives its sizes as unknown, which sox
// reads whole; neither is ever sought, and nothing is said of a file removed.
TEST_F(Faults, ADeviceTakesEveryFormatAndAPipeAWavThatSoxReadsWhole) {
  write_file(path("a.voc"), VocBytes().marker(1).voice(131, 0, 16000).marker(2).terminator().bytes);
  const std::string listing = "\r\nmarker= 1\r\nsound  16000@ 8000 UNPACKED\r\nmarker= 2\r\n";
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    for (const char* format : {"", ".wav", ".flac", ".ogg", ".opus", ".mp3", ".aiff", ".au"}) {
      // A device's name with an extension: a link to it.
      const std::string name = *format ? "device" + std::string(format) : device;
      SCOPED_TRACE(std::string(device) + " as " + name);
      if (*format) {
        fs::remove(path(name));
        fs::create_symlink(device, path(name));
      }
      const Result r = run({TAPESCAN_WAV_BIN, "a.voc", name}, kWithStderr);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, listing);
      EXPECT_EQ(r.err, "");
    }
  }

  if (std::system("command -v sox >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sox here";
  ASSERT_EQ(run({TAPESCAN_WAV_BIN, "a.voc", "file.wav"}).status, 0);
  const std::vector<int16_t> samples = platform::test::read_wav(path("file.wav")).samples;
  ASSERT_FALSE(samples.empty());
  ASSERT_EQ(mkfifo(path("fifo.wav").c_str(), 0600), 0);
  const std::string wav = std::string("'") + TAPESCAN_WAV_BIN + "' a.voc";
  const char* const commands[] = {
      // sox reading a FIFO by its name, started before the writer or after it (and
      // not waiting for ever for a writer that does not come).
      "timeout 20 sox -V1 fifo.wav back.wav & sleep 0.2; @ fifo.wav >/dev/null; wait $!",
      "@ fifo.wav >/dev/null & sleep 0.2; timeout 20 sox -V1 fifo.wav back.wav; wait $!",
      // A pipe, given as a descriptor.
      "set -o pipefail; @ /dev/fd/3 3>&1 >/dev/null | sox -V1 -t wav - back.wav",
  };
  for (const std::string command : commands) {
    SCOPED_TRACE(command);
    fs::remove(path("back.wav"));
    const std::string line = std::regex_replace(command, std::regex("@"), wav);
    const Result r = run({"/bin/bash", "-c", line}, kWithStderr);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(platform::test::read_wav(path("back.wav")).samples == samples) << "every sample, read back by sox";
  }
}

// A FIFO whose reader stays but stops reading: once the FIFO is full the render waits,
// and a signal still ends it at once, the way it ends any run (SIGTERM and SIGHUP by
// the signal itself, SIGINT with status 1), with nothing said of the sound file.
// Whether the write waits on the machine's thread (a short sound, rendered there) or
// on a thread of the sound chain's own (a long one); nothing of the FIFO is read.
TEST_F(Faults, ASignalEndsARunWhoseFifoIsNoLongerRead) {
  write_file(path("short.voc"), long_voc(1));  // 96 kB of WAV, more than the FIFO holds
  write_file(path("long.voc"), long_voc(60));
  ASSERT_EQ(mkfifo(path("fifo.wav").c_str(), 0600), 0);
  struct Case {
    int sig;
    bool killed;  // by the signal, else exited
    int status;   // the signal, or the exit status
  };
  const Case cases[] = {{SIGTERM, true, SIGTERM}, {SIGHUP, true, SIGHUP}, {SIGINT, false, 1}};
  for (const char* voc : {"short.voc", "long.voc"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(voc) + " " + strsignal(c.sig));
      const int reader = open(path("fifo.wav").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      const program_test::Running p = program_test::start(dir_, {TAPESCAN_WAV_BIN, voc, "fifo.wav"}, kWithStderr);
      // The FIFO full: what it holds has grown past half its size and stays as it is
      // a while (its pages may be partly filled).
      const int size = fcntl(reader, F_GETPIPE_SZ);
      int held = 0, same = 0;
      for (int wait = 0; wait < 20000 && same < 200; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        int now = 0;
        ioctl(reader, FIONREAD, &now);
        same = now == held && held > size / 2 ? same + 1 : 0;
        held = now;
      }
      EXPECT_GT(held, size / 2) << "the FIFO is filled";
      const auto sent = std::chrono::steady_clock::now();
      kill(p.pid, c.sig);
      siginfo_t ended{};
      while (std::chrono::steady_clock::now() - sent < std::chrono::seconds(5) &&
             waitid(P_PID, static_cast<id_t>(p.pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid != p.pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const bool in_time = ended.si_pid == p.pid;
      EXPECT_TRUE(in_time) << "the run goes on after the signal";
      if (!in_time) kill(p.pid, SIGKILL);
      const Result r = program_test::finish(p);
      if (in_time) {
        EXPECT_EQ(ended.si_code == CLD_KILLED || ended.si_code == CLD_DUMPED, c.killed);
        EXPECT_EQ(ended.si_status, c.status);
      }
      EXPECT_EQ(r.out.find("Sorry"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
      int left = 0;
      ioctl(reader, FIONREAD, &left);
      EXPECT_EQ(left, held) << "what the FIFO held is left in it";
      close(reader);
      if (HasFailure()) return;
    }
  }
}

// The sound file may not be the file or pipe that standard output (the listing) or
// standard error goes to: refused before anything is written, as any other output
// that cannot be had.
TEST_F(Faults, TheSoundFileIsNeverAStandardStreamsFile) {
  write_file(path("a.voc"), VocBytes().marker(1).voice(131, 0, 8000).terminator().bytes);
  const std::string wav = std::string("'") + TAPESCAN_WAV_BIN + "' a.voc";
  const struct {
    const char* command;  // @ is the program and the voice file
    const char* name;     // the output named
    const char* file;     // the file the streams went to, and what it holds after
    const char* stream;
  } cases[] = {
      {"@ o.wav > o.wav", "o.wav", "o.wav", "output's"},
      {"@ o.flac > o.flac", "o.flac", "o.flac", "output's"},
      {"@ /dev/stdout > t.wav", "/dev/stdout", "t.wav", "output's"},
      {"set -o pipefail; @ /dev/stdout | cat > t.wav", "/dev/stdout", "t.wav", "output's"},
      {"@ /dev/stderr 2> e.wav", "/dev/stderr", "e.wav", "error's"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string line = std::regex_replace(std::string(c.command), std::regex("@"), wav);
    const Result r = run({"/bin/bash", "-c", line}, kWithStderr);
    EXPECT_EQ(r.status, 1);
    const std::string refusal = std::string("Sorry, can't create file ") + c.name;
    const std::string why = std::string("tapescan-wav: ") + c.name + ": is standard " + c.stream + " file too" +
                            (std::string(c.stream) == "output's" ? ", where the listing goes" : "") +
                            ": the sound cannot share it\n";
    if (std::string(c.stream) == "output's") {
      EXPECT_EQ(slurp(path(c.file)), refusal) << "the refusal, and no sound";
      EXPECT_EQ(r.err, why);
    } else {
      EXPECT_EQ(r.out, refusal);
      EXPECT_EQ(slurp(path(c.file)), why) << "the line, and no sound";
    }
    fs::remove(path(c.file));
  }
}

// A reader of the listing that leaves early (`head`, `grep -m`, a closed pipe) does not
// cost the sound: the render goes on to its end, the file is byte for byte the
// render's with the whole listing, the status is 0, and standard error says that the
// listing was cut short. The listing is longer than a pipe holds, so that the reader
// is gone while it is still being written.
TEST_F(Faults, AReaderThatLeavesTheListingEarlyCostsNoSound) {
  VocBytes voc;
  for (int i = 1; i <= 2500; ++i) voc.marker(static_cast<uint16_t>(i)).voice(131, 0, 100);
  write_file(path("many.voc"), voc.terminator().bytes);
  const Result whole = run({TAPESCAN_WAV_BIN, "many.voc", "whole.wav"});
  ASSERT_EQ(whole.status, 0);
  ASSERT_GT(whole.out.size(), size_t{64} << 10) << "more than a pipe holds";
  ASSERT_EQ(run({TAPESCAN_WAV_BIN, "many.voc", "whole.flac"}).status, 0);
  const std::string sound = slurp(path("whole.wav"));
  const std::string wav = std::string("'") + TAPESCAN_WAV_BIN + "' many.voc";
  for (const char* reader : {"head -2 >/dev/null", "grep -m1 sound >/dev/null", "true"}) {
    for (const char* out : {"cut.wav", "cut.flac"}) {
      SCOPED_TRACE(std::string(reader) + " " + out);
      const Result r = run({"/bin/bash", "-c", "set -o pipefail; " + wav + " " + out + " | " + reader}, kWithStderr);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err,
                "tapescan-wav: the listing was cut short: standard output's reader left before its end (Broken pipe); "
                "the render went on to its end\n");
      const std::string expected = std::string(out) == "cut.wav" ? sound : slurp(path("whole.flac"));
      EXPECT_TRUE(slurp(path(out)) == expected) << "the whole render";
    }
  }
}

// Where the header of a file says its sound data ends, for the formats whose header
// counts it (WAV, AU); 0 when the bytes are no such header.
uint64_t counted_end(const std::string& f) {
  const auto u32 = [&](size_t at, bool big) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const auto byte = static_cast<uint8_t>(f[at + (big ? i : 3 - i)]);
      v = v << 8 | byte;
    }
    return v;
  };
  if (f.rfind("RIFF", 0) == 0) {
    const size_t data = f.find("data", 12);
    if (data == std::string::npos || data + 8 > f.size()) return 0;
    return data + 8 + u32(data + 4, false);
  }
  if (f.rfind(".snd", 0) == 0 && f.size() >= 12) return uint64_t{u32(4, true)} + u32(8, true);
  return 0;
}

// Killed while writing over a longer file, the run leaves nothing of the old file past
// what the new header counts and the second of sound being written after it.
TEST_F(Faults, AKillWhileWritingOverALongerFileLeavesNothingOfItPastTheHeader) {
  write_file(path("long.voc"), long_voc(60));  // 5.8 MB of WAV
  const std::string old(8 << 20, '\x7f');
  constexpr uint64_t kInterval = 48000 * 2;   // a second of sound
  for (const char* name : {"out.wav", "out.au"}) {
    for (int attempt = 0; attempt < 12; ++attempt) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(attempt));
      std::ofstream(path(name), std::ios::binary) << old;
      const program_test::Running p = program_test::start(dir_, {TAPESCAN_WAV_BIN, "long.voc", name});
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + 5 * attempt));
      kill(p.pid, SIGKILL);
      program_test::finish(p);
      const uint64_t size = fs::file_size(path(name));
      std::string head(4096, '\0');
      std::ifstream(path(name), std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(std::min<uint64_t>(size, head.size()));
      // Killed before the voice file opened, the file is left as it was.
      if (size == old.size() && head == old.substr(0, head.size())) continue;
      // Killed as it was emptied, or its header written, there is no count yet.
      EXPECT_LE(size, counted_end(head) + kInterval) << "bytes past what the header counts";
      if (HasFailure()) return;
    }
  }
}

// Killed at any moment while it replaces a file that was there (1 GiB, sparse), the run
// leaves under the name either the old file whole, never written to, or a valid new
// one (nothing past what its header counts but the second being written), and
// nothing else in the folder but, killed in the instant between its naming and its
// renaming, the new file under its hidden passing name.
TEST_F(Faults, AKillWhileReplacingALargeFileLeavesTheOldFileWholeOrAValidNewOne) {
  write_file(path("long.voc"), long_voc(60));
  constexpr off_t kOld = off_t{1} << 30;
  const std::string first = "the old file's first bytes", last = "and its last";
  const std::string out = path("out.wav");
  const auto make_old = [&] {
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, first.data(), first.size(), 0), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(pwrite(fd, last.data(), last.size(), kOld - static_cast<off_t>(last.size())), static_cast<ssize_t>(last.size()));
    close(fd);
  };
  const auto is_old = [&] {
    struct stat st{};
    if (stat(out.c_str(), &st) != 0 || st.st_size != kOld) return false;
    std::string a(first.size(), '\0'), b(last.size(), '\0');
    const int fd = open(out.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = pread(fd, a.data(), a.size(), 0) == static_cast<ssize_t>(a.size()) &&
                      pread(fd, b.data(), b.size(), kOld - static_cast<off_t>(b.size())) == static_cast<ssize_t>(b.size());
    close(fd);
    return read && a == first && b == last;
  };
  constexpr uint64_t kInterval = 48000 * 2;  // a second of sound
  int kept = 0, replaced = 0, left = 0;
  for (int attempt = 0; attempt < 40; ++attempt) {
    SCOPED_TRACE(attempt);
    if (!is_old()) make_old();
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_MODIFY), 0);
    const program_test::Running p = program_test::start(dir_, {TAPESCAN_WAV_BIN, "long.voc", "out.wav"});
    std::this_thread::sleep_for(std::chrono::microseconds(750 * attempt));
    kill(p.pid, SIGKILL);
    program_test::finish(p);
    // (The old file's end, when it is replaced, comes as an event too.)
    alignas(inotify_event) char events[4096];
    bool written = false;
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(sizeof(inotify_event)) + reinterpret_cast<inotify_event*>(events + at)->len) {
        written = written || (reinterpret_cast<inotify_event*>(events + at)->mask & IN_MODIFY) != 0;
      }
    }
    EXPECT_FALSE(written) << "the old file was written to (emptied, say)";
    close(watch);
    if (is_old()) {
      ++kept;
    } else {
      ++replaced;
      const std::string now = slurp(out);
      EXPECT_EQ(now.rfind("RIFF", 0), 0u) << now.size() << " bytes";
      EXPECT_GE(now.size(), 80u);
      EXPECT_LE(now.size(), counted_end(now) + kInterval) << "bytes past what the header counts";
    }
    // Killed in the instant between the new file's naming and the old one's removal
    // (the two exchange names first), the run leaves one of them under its passing
    // name, hidden and its own; nothing else.
    const std::string passing = ".out.wav.partial-" + std::to_string(p.pid) + "-";
    for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(passing, 0) == 0) {
        ++left;
        fs::remove(e.path());
        continue;
      }
      EXPECT_TRUE(name == "long.voc" || name == "out.wav") << name << " left in the folder";
    }
    if (HasFailure()) return;
  }
  std::printf("killed with the old file kept %d times, with the new one in its place %d times, "
              "one left under its passing name %d times\n", kept, replaced, left);
}

// Under a tight limit on the address space, from the least in which the program runs
// at all (the dynamic loader needs about 8.4 MiB) to where every format renders, a run
// either renders the whole file or ends with the report of STORAGE_ERROR and status
// 5, the file valid or absent: never by a signal.
TEST_F(Faults, UnderATightAddressSpaceLimitTheRunEndsWithTheStorageReport) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address space limit";
#endif
  constexpr rlim_t kStep = rlim_t{200} << 10;
  rlim_t least = rlim_t{8} << 20;
  for (; least < rlim_t{16} << 20; least += kStep / 2) {
    if (run({TAPESCAN_WAV_BIN}, {.address_space_limit = least}).out == "usage:tapescan-wav filename wavfile") break;
  }
  write_file(path("a.voc"), VocBytes().marker(1).voice(131, 0, 16000).marker(2).terminator().bytes);
  const std::string listing = "\r\nmarker= 1\r\nsound  16000@ 8000 UNPACKED\r\nmarker= 2\r\n";
  const std::string report = "** Unhandled STORAGE_ERROR\r\n   Heap Overflow\r\n";
  int rendered = 0, reported = 0;
  for (const char* name : {"out.wav", "out.ogg", "out.mp3", "out.flac"}) {
    for (rlim_t limit = least; limit < least + (rlim_t{5} << 20); limit += kStep) {
      SCOPED_TRACE(std::string(name) + " under " + std::to_string(limit >> 10) + " KiB");
      fs::remove(path(name));
      const Result r = run({TAPESCAN_WAV_BIN, "a.voc", name}, {.address_space_limit = limit});
      if (r.status == 0) {
        ++rendered;
        EXPECT_EQ(r.out, listing);
        EXPECT_TRUE(valid_sound(path(name)));
      } else {
        ++reported;
        EXPECT_EQ(r.status, 5);
        const size_t at = r.out.find(report);
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(listing.rfind(r.out.substr(0, at), 0), 0u) << "the listing up to the report";
        if (fs::exists(path(name))) {
          EXPECT_TRUE(valid_sound(path(name)));
        }
      }
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(rendered, 0);
  EXPECT_GT(reported, 0);
}

// A sound file that cannot be written part way (a file-size limit) cuts the listing at
// the same place on every run, whichever way the sound chain runs: on the machine's
// thread, where the failed write is seen at once, or on threads of their own, ahead of
// the listing, whose lines wait for the sound before them. A minute of sound (whole
// blocks ahead of the machine) and ten seconds (half blocks), each line of the listing
// some 2.5 s of it; the limits fall before the header, in the first second and later.
TEST_F(Faults, ASoundFileThatCannotBeWrittenCutsTheListingAtTheSamePlaceEveryWay) {
  struct Case {
    int seconds;
    rlim_t limit;
  };
  const Case kCases[] = {{60, 10}, {60, 100'000}, {60, 1'000'000}, {60, 2'600'000}, {10, 700'000}};
  const std::string message = "\r\nSorry, can't write file out.wav";
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.seconds) + " s, a limit of " + std::to_string(c.limit) + " bytes");
    write_file(path("long.voc"), long_voc(c.seconds));
    const Result whole = run({program_test::kTapescanWav, "long.voc", "whole.wav"});
    ASSERT_EQ(whole.status, 0);
    const Result cut = run({program_test::kTapescanWav, "long.voc", "out.wav"},
                           {.env = {"TAPESCAN_THREADS=never"}, .file_size_limit = c.limit});
    ASSERT_EQ(cut.status, 1);
    ASSERT_GE(cut.out.size(), message.size());
    ASSERT_EQ(cut.out.substr(cut.out.size() - message.size()), message);
    ASSERT_EQ(whole.out.rfind(cut.out.substr(0, cut.out.size() - message.size()), 0), 0u) << "the listing stops";
    for (int i = 0; i < 20; ++i) {
      const Result r = run({program_test::kTapescanWav, "long.voc", "out.wav"},
                           {.env = {"TAPESCAN_THREADS=always"}, .file_size_limit = c.limit});
      EXPECT_EQ(r.status, 1);
      ASSERT_EQ(r.out, cut.out) << "run " << i << " on threads: the listing is cut where it is on the machine's thread";
    }
  }
}

}  // namespace
