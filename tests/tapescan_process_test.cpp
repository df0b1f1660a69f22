// The programs under the limits and signals a process starts with: signals that were
// ignored when it started (nohup, a shell's `trap ''`), a limit on the address space
// from the least in which the dynamic loader starts it up to where it runs whole, and a
// limit on the stack. Each case runs the built programs in a scratch folder of its own.
//
// PROGRAMS_UNDER_TEST=DIR runs the programs of another build folder instead (DIR/tapescan,
// DIR/tapescan-wav, DIR/signflip), to show a behaviour against an older build.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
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
using program_test::slurp;
using program_test::write_file;
using voc_test::VocBytes;

using program_test::kSignflip;
using program_test::kTapescan;
using program_test::kTapescanWav;

using program_test::kNoDevice;

class Process : public program_test::ScratchFolderTest {
 protected:
  Result run(std::vector<std::string> argv, RunOptions options = {}) const {
    options.keep_stderr = true;
    return program_test::run(dir_, std::move(argv), options);
  }
};

// Started through `nohup`, or a shell that ignores the signal (`trap '' INT`), the
// program keeps the signal ignored: one sent while it lists and renders does not end
// it, and the run is whole. The signals come once the first line of the listing is
// there, while the rest is still to come.
TEST_F(Process, SignalsIgnoredAtTheStartStayIgnored) {
  // Some 11 minutes of silence for the renderer (a third of a second of work), a second
  // of it for the player.
  VocBytes render_voc;
  for (int i = 0; i < 40; ++i) render_voc.silence(65535, 6);
  write_file(path("long.voc"), render_voc.terminator().bytes);
  write_file(path("short.voc"), VocBytes().silence(3999, 6).silence(99, 6).terminator().bytes);
  const Result whole_render = run({kTapescanWav, "long.voc", "whole.flac"});
  ASSERT_EQ(whole_render.status, 0);

  struct Case {
    const char* how;
    int sig;
    std::vector<std::string> before;  // the words that start the program with the signal ignored
  };
  const Case cases[] = {
      {"nohup", SIGHUP, {"/usr/bin/nohup"}},
      {"trap '' HUP", SIGHUP, {"/bin/sh", "-c", "trap '' HUP; exec \"$0\" \"$@\""}},
      {"trap '' INT", SIGINT, {"/bin/sh", "-c", "trap '' INT; exec \"$0\" \"$@\""}},
      {"trap '' TERM", SIGTERM, {"/bin/sh", "-c", "trap '' TERM; exec \"$0\" \"$@\""}},
      {"trap '' QUIT", SIGQUIT, {"/bin/sh", "-c", "trap '' QUIT; exec \"$0\" \"$@\""}},
  };
  for (const Case& c : cases) {
    for (const bool render : {true, false}) {
      SCOPED_TRACE(std::string(c.how) + (render ? ", rendering" : ", playing"));
      std::vector<std::string> argv = c.before;
      if (render) {
        argv.insert(argv.end(), {kTapescanWav, "long.voc", "out.flac"});
      } else {
        argv.insert(argv.end(), {kTapescan, "short.voc"});
      }
      const program_test::Running running =
          program_test::start(dir_, argv, {.env = kNoDevice, .keep_stderr = true});
      // The first line of the listing: the program is running, its handlers set.
      std::string first;
      char byte;
      while (first.size() < 3 || first.back() != '\n') {
        if (::read(running.out, &byte, 1) != 1) break;
        first += byte;
      }
      for (int i = 0; i < 3; ++i) {
        ::kill(running.pid, c.sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      Result r = program_test::finish(running);
      r.out = first + r.out;
      EXPECT_EQ(r.status, 0) << r.err;
      if (render) {
        EXPECT_EQ(r.out, whole_render.out);
        EXPECT_TRUE(slurp(path("out.flac")) == slurp(path("whole.flac"))) << "the whole render";
      } else {
        EXPECT_EQ(r.out, "\r\nsilence       1.0000\r\nsilence       0.0249\r\n");
      }
    }
  }
}

// The least address-space limit under which the dynamic loader starts `program` and
// its main runs (it answers --version), found by halving between 1 MiB and 64 MiB.
// Below it the loader itself fails, before any of the program runs: status 127 with
// its own line, or, in a narrow band, a crash in its set-up of thread-local storage.
rlim_t least_to_start(const std::string& dir, const std::string& program) {
  rlim_t fails = rlim_t{1} << 20, starts = rlim_t{64} << 20;
  while (starts - fails > (rlim_t{4} << 10)) {
    const rlim_t middle = (fails + starts) / 2 / 4096 * 4096;
    const Result r = program_test::run(dir, {program, "--version"}, {.env = kNoDevice, .address_space_limit = middle});
    (r.status == 0 && !r.out.empty() ? starts : fails) = middle;
  }
  return starts;
}

// Runs `argv` under every limit on the address space from half a MiB below the least in
// which its main runs, `step` at a time, until it has run whole under kPastWhole limits
// in a row; `check` judges each run but those below that least that the loader ended
// (a library that ends the process in its own set-up before main is no loader's
// failure). The limits at which it ran whole.
int sweep_address_space(const std::string& dir, const std::vector<std::string>& argv, rlim_t step,
                        const std::function<bool(const Result&, rlim_t)>& check) {
  constexpr int kPastWhole = 4;
  const rlim_t least = least_to_start(dir, argv[0]);
  int whole = 0, in_a_row = 0;
  for (rlim_t limit = least - (rlim_t{512} << 10); in_a_row < kPastWhole && limit < least + (rlim_t{32} << 20);
       limit += step) {
    const Result r = program_test::run(dir, argv, {.env = kNoDevice, .keep_stderr = true, .address_space_limit = limit});
    const bool loader_failed = r.out.empty() && (r.status == 127 || (r.status == 139 && r.err.empty()));
    if (limit < least && loader_failed) continue;
    const bool ran_whole = check(r, limit);
    if (::testing::Test::HasFailure()) break;
    whole += ran_whole;
    in_a_row = ran_whole ? in_a_row + 1 : 0;
  }
  EXPECT_EQ(in_a_row, kPastWhole) << "it never ran whole";
  return whole;
}

// Under any limit on the address space in which the loader starts the lister, the run
// is whole, or it ends with STORAGE_ERROR's report, status 5 and "out of memory" on
// standard error (a sound file that cannot be finished says so too), the sound file
// valid or absent: never an abort, a signal or a library's own message and status.
TEST_F(Process, EveryAddressSpaceLimitEndsWholeOrWithTheStorageReportAndItsLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address space limit";
#endif
  write_file(path("a.voc"), VocBytes().marker(1).voice(131, 0, 1600).marker(2).terminator().bytes);
  const std::string listing = "\r\nmarker= 1\r\nsound  1600@ 8000 UNPACKED\r\nmarker= 2\r\n";
  const std::string report = "** Unhandled STORAGE_ERROR\r\n   Heap Overflow\r\n";
  struct Case {
    std::string program, output;
    rlim_t step;
  };
  const Case cases[] = {
      {kTapescanWav, "out.wav", rlim_t{16} << 10},
      {kTapescanWav, "out.ogg", rlim_t{48} << 10},
      {kTapescan, "", rlim_t{48} << 10},
  };
  for (const Case& c : cases) {
    const std::string name = fs::path(c.program).filename().string();
    std::vector<std::string> argv = {c.program, "a.voc"};
    if (!c.output.empty()) argv.push_back(c.output);
    sweep_address_space(dir_, argv, c.step, [&](const Result& r, rlim_t limit) {
      SCOPED_TRACE(name + " " + c.output + " under " + std::to_string(limit >> 10) + " KiB");
      const bool file_there = !c.output.empty() && fs::exists(path(c.output));
      if (file_there) {
        EXPECT_TRUE(platform::test::read_wav(path(c.output)).ok) << "a valid sound file";
      }
      if (!c.output.empty()) fs::remove(path(c.output));
      if (r.status == 0) {
        EXPECT_EQ(r.out, listing);
        return true;
      }
      EXPECT_EQ(r.status, 5) << r.err;
      const size_t at = r.out.find(report);
      EXPECT_NE(at, std::string::npos) << r.out;
      if (at != std::string::npos) {
        EXPECT_EQ(listing.rfind(r.out.substr(0, at), 0), 0u) << "the listing up to the report";
      }
      EXPECT_NE(r.err.find(name + ": out of memory\n"), std::string::npos) << r.err;
      return false;
    });
  }
}

// signflip under any limit in which the loader starts it: the whole conversion, or
// the message for memory that cannot be had and status 1, with no output or an empty
// one (as when the buffer cannot be had): never an abort.
TEST_F(Process, SignflipUnderEveryAddressSpaceLimitConvertsOrSaysItHasNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address space limit";
#endif
  std::vector<uint8_t> in(70000);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7);
  write_file(path("in.raw"), in);
  sweep_address_space(dir_, {kSignflip, "in.raw", "out.raw"}, rlim_t{8} << 10, [&](const Result& r, rlim_t limit) {
    SCOPED_TRACE("under " + std::to_string(limit >> 10) + " KiB");
    const bool there = fs::exists(path("out.raw"));
    const std::string out = there ? slurp(path("out.raw")) : std::string();
    fs::remove(path("out.raw"));
    if (r.status == 0 && r.out.empty()) {
      EXPECT_EQ(out.size(), in.size());
      EXPECT_EQ(static_cast<uint8_t>(out[1]), static_cast<uint8_t>(in[1] + 128));
      return true;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "Could not allocate enough ram for the sound -- sorry.\r\n");
    EXPECT_EQ(out, "") << "no byte of an output";
    return false;
  });
}

// Under a stack limit too small for the encoders (an Ogg render took some 144 KiB) the
// lister's programs end at once with status 1 and a line that says so, and make no
// file; at the least they take, every format renders as without a limit.
TEST_F(Process, AStackLimitTooSmallIsSaidBeforeAnythingIsMade) {
  write_file(path("a.voc"), VocBytes().marker(1).voice(131, 0, 16000).marker(2).terminator().bytes);
  const std::string listing = "\r\nmarker= 1\r\nsound  16000@ 8000 UNPACKED\r\nmarker= 2\r\n";
  auto under_stack_limit = [&](int kib, std::vector<std::string> argv) {
    std::string command = "ulimit -s " + std::to_string(kib) + " && exec";
    for (const std::string& word : argv) command += " '" + word + "'";
    return run({"/bin/sh", "-c", command}, {.env = kNoDevice});
  };
  for (const char* format : {"wav", "ogg", "mp3", "opus", "flac", "aiff", "au"}) {
    SCOPED_TRACE(format);
    const std::string out = std::string("out.") + format, unlimited = std::string("unlimited.") + format;
    ASSERT_EQ(run({kTapescanWav, "a.voc", unlimited}).status, 0);
    for (const int kib : {32, 64, 128, 512}) {
      SCOPED_TRACE(kib);
      const Result r = under_stack_limit(kib, {kTapescanWav, "a.voc", out});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "tapescan-wav: the stack limit is " + std::to_string(kib) +
                           " KiB, below the 1024 KiB this program needs (ulimit -s 1024)\n");
      EXPECT_FALSE(fs::exists(path(out)));
    }
    const Result r = under_stack_limit(1024, {kTapescanWav, "a.voc", out});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, listing);
    EXPECT_TRUE(slurp(path(out)) == slurp(path(unlimited))) << "the same file";
  }
  const Result live = under_stack_limit(64, {kTapescan, "a.voc"});
  EXPECT_EQ(live.status, 1);
  EXPECT_EQ(live.out, "");
  EXPECT_EQ(live.err, "tapescan: the stack limit is 64 KiB, below the 1024 KiB this program needs (ulimit -s 1024)\n");
}

// A run maps only the libraries it uses: libsoxr is built in (and with it neither
// libgomp nor, for a WAV render, libogg is needed), and libsndfile is loaded only for
// the formats it writes. Broken copies of them found first on the library path leave a
// WAV render and a live run whole, and a format of libsndfile's says plainly that it
// cannot be had, before anything is written.
TEST_F(Process, ARunLoadsOnlyTheLibrariesItUses) {
  write_file(path("a.voc"), VocBytes().marker(1).voice(131, 0, 1600).terminator().bytes);
  // (The live player's sound device brings libsndfile and libogg with it: its folder
  // has neither.)
  fs::create_directories(path("lib/sound"));
  for (const char* library : {"lib/libsoxr.so.0", "lib/libgomp.so.1", "lib/libogg.so.0", "lib/libsndfile.so.1",
                              "lib/sound/libsoxr.so.0", "lib/sound/libgomp.so.1"}) {
    write_file(path(library), std::vector<uint8_t>{});
  }
  const RunOptions broken{.env = {"LD_LIBRARY_PATH=" + path("lib")}, .keep_stderr = true};
  const Result wav = run({kTapescanWav, "a.voc", "out.wav"}, broken);
  EXPECT_EQ(wav.status, 0);
  EXPECT_EQ(wav.err, "");
  EXPECT_TRUE(fs::exists(path("out.wav")));
  const Result live = run({kTapescan, "a.voc"}, {.env = {"LD_LIBRARY_PATH=" + path("lib/sound"), "SDL_AUDIODRIVER=dummy"},
                                                 .keep_stderr = true});
  EXPECT_EQ(live.status, 0);
  EXPECT_EQ(live.err, "");
  for (const char* name : {"out.flac", "out.ogg", "out.mp3"}) {
    SCOPED_TRACE(name);
    const Result r = run({kTapescanWav, "a.voc", name}, broken);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tapescan-wav: libsndfile.so.1 cannot be loaded (" + path("lib/libsndfile.so.1") + ": file too short)\n");
    EXPECT_FALSE(fs::exists(path(name))) << "nothing is left";
  }
}

}  // namespace
