// The machine's sound: the speaker driven through the virtual PC's ports into the sound
// chain, and into a sound file on each of the machine's ways out. (The sinks alone, on
// samples of the tests' own: sound/sound_file_sink_test.cpp.)
#include "platform/pc/virtual_pc.h"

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

#include "platform/dos/host_dos.h"
#include "platform/host/process.h"
#include "platform/host/stdout_writer.h"
#include "platform/runtime/program.h"
#include "platform/sound/cone_stage.h"
#include "platform/sound/silent_sinks.h"
#include "platform/sound/sound_file_sink.h"
#include "tests/support/sound_test_support.h"

namespace platform {
namespace {

using test::amplitude_at;
using test::CaptureSink;
using test::decibels;
using test::in_child;
using test::kFileKinds;
using test::FileKind;
using test::temp_path;

// "[i]" on standard output, in one write.
std::string line_of(int i) {
  char line[16];
  std::snprintf(line, sizeof line, "[%d]", i);
  return line;
}
void write_stdout_line(int i) {
  const std::string line = line_of(i);
  ASSERT_EQ(::write(1, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

// Holds the speaker in `cycle`-count cycles, `on` counts on, for `counts` clocks.
void pulse(VirtualPc& pc, uint64_t counts, int cycle, int on) {
  const uint64_t end = pc.now() + counts;
  while (pc.now() < end) {
    for (int j = 0; j < cycle; ++j) pc.out(port::kSpeaker, j < on ? 0x4E : 0x4C);
  }
}


TEST(MachineSound, ThePulseCarrierDoesNotAliasIntoTheAudioBand) {
  // A steady carrier at 1,193,180 / 19 = 62.8 kHz, as PC_SOUND makes it, for every
  // duty: a plain 48 kHz sampling would fold it and its harmonics to 14799, 18402,
  // 3603, 11196 Hz ... Here only the step at its start and end may be heard.
  for (int on : {1, 8, 10, 15}) {
    std::vector<int16_t> out;
    {
      VirtualPc pc(std::make_unique<CaptureSink>(out));
      pc.hold_interrupts();  // no timer interrupt lengthens a cycle
      pulse(pc, timing::kPitHz, 19, on);
    }
    ASSERT_GE(out.size(), size_t{kSinkRate});
    for (double f : {14799.0, 18402.0, 3603.0, 11196.0, 7603.0, 22005.0}) {
      EXPECT_LT(amplitude_at(out, kSinkRate / 4, kSinkRate / 2, f, kSinkRate), 1.0) << on << "/19 at " << f << " Hz";
    }
    // After the start's step has decayed, the mean level is digital silence.
    for (size_t i = kSinkRate / 4; i < kSinkRate * 3 / 4; ++i) ASSERT_LE(std::abs(out[i]), 1) << i;
  }
}

TEST(MachineSound, SoundKeepsItsTimeAndLevelThroughTheResampler) {
  // A 1 kHz square wave of full swing (597 counts on, 596 off), starting at 0.25 s.
  std::vector<int16_t> out;
  uint64_t end_counts = 0;
  {
    VirtualPc pc(std::make_unique<CaptureSink>(out));
    pc.advance(timing::kPitHz / 4);
    const uint64_t end = pc.now() + timing::kPitHz / 2;
    while (pc.now() < end) {
      pc.out(port::kSpeaker, 0x4E);
      pc.advance(596);
      pc.out(port::kSpeaker, 0x4C);
      pc.advance(595);
    }
    pc.advance(timing::kPitHz / 4);
    end_counts = pc.now();
  }
  // Everything up to the end of virtual time, and nothing more than the resampler's tail.
  const double expected = static_cast<double>(end_counts) * kSinkRate / timing::kPitHz;
  EXPECT_NEAR(static_cast<double>(out.size()), expected, 64);
  // The first step shows at 0.25 s, delayed by the cone by well under a millisecond.
  size_t first = 0;
  while (first < out.size() && std::abs(out[first]) < 2000) ++first;
  EXPECT_NEAR(static_cast<double>(first), kSinkRate / 4, 20);
  for (size_t i = 0; i < kSinkRate / 4; ++i) ASSERT_EQ(out[i], 0) << i;
  // Once the step at its end has decayed, the rest that follows is digital silence:
  // nothing of the sound before is left in the speaker's record.
  for (size_t i = kSinkRate * 3 / 4 + kSinkRate / 20; i < out.size(); ++i) ASSERT_LE(std::abs(out[i]), 1) << i;
  // The fundamental of a full-swing square wave: 4/pi of half the swing, at the
  // level of the cone.
  SpeakerModel cone;
  const double want = 4 / std::numbers::pi * 0.5 * cone.gain() * 32767;
  const double got = amplitude_at(out, kSinkRate * 3 / 8, kSinkRate / 4, 1000.6, kSinkRate);
  EXPECT_NEAR(decibels(got / want), 0, 0.5);
}


TEST(MachineSound, ASoundCutOffRingsOutToRestWithoutAStep) {
  // A full-swing square wave stopped in mid-cycle, with no rest after it: the render
  // goes on with the speaker at rest until the cone has settled.
  for (int on : {9, 15, 19}) {
    std::vector<int16_t> out;
    uint64_t end_counts = 0;
    {
      VirtualPc pc(std::make_unique<CaptureSink>(out));
      pulse(pc, timing::kPitHz / 4, 19, on);
      for (int i = 0; i < 50; ++i) pulse(pc, 600, 1193, 597);
      end_counts = pc.now();
    }
    SCOPED_TRACE(on);
    test::expect_ends_at_rest(out);
    const double sound = static_cast<double>(end_counts) * kSinkRate / timing::kPitHz;
    EXPECT_GT(static_cast<double>(out.size()), sound + kSinkRate / 200) << "the ring-out follows the sound";
    EXPECT_LT(static_cast<double>(out.size()), sound + kSinkRate / 10) << "and is short";
    int step = 0;
    for (size_t i = out.size() - kSinkRate / 50; i < out.size(); ++i) step = std::max(step, std::abs(out[i] - out[i - 1]));
    EXPECT_LE(step, 64) << "the last 20 ms decay smoothly";
  }
}

TEST(MachineSound, SoundWorkedOutAheadOfTheMachineIsTheSameSoundInTheSameOrder) {
  // For a file the sound is integrated, resampled, filtered and written on threads of
  // its own, in hand-overs of some 660 ms; for a device, on the machine's thread as it
  // goes. Both give the same samples and one finish: for no sound at all, for less
  // than one hand-over, and for many with a part left over.
  struct Case {
    const char* what;
    uint64_t tone_counts;  // a pulse carrier of changing duty, then ...
    int squares;           // ... cycles of a 1 kHz square wave, then a rest
  };
  const Case cases[] = {{"nothing", 0, 0}, {"a short sound", 30'000, 3}, {"many hand-overs", 1'500'000, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> paced, ahead;
    int paced_finished = 0, ahead_finished = 0, paced_elsewhere = 0, ahead_elsewhere = 0;
    for (bool is_paced : {true, false}) {
      auto sink = std::make_unique<CaptureSink>(is_paced ? paced : ahead, is_paced);
      CaptureSink& seen = *sink;
      VirtualPc pc(std::move(sink), {}, fast_pc(), SpeakerSound::Threads::kWheneverTheyStart);  // owns the sink
      for (uint64_t done = 0; done < c.tone_counts; done += 20'000) pulse(pc, 20'000, 19, 1 + done / 20'000 % 18);
      for (int i = 0; i < c.squares; ++i) pulse(pc, 1193, 1193, 597);
      pc.advance(5'000);
      pc.finish();
      (is_paced ? paced_finished : ahead_finished) = seen.finished;
      (is_paced ? paced_elsewhere : ahead_elsewhere) = seen.writes_from_elsewhere;
    }
    EXPECT_EQ(paced_finished, 1);
    EXPECT_EQ(ahead_finished, 1);
    EXPECT_EQ(paced_elsewhere, 0) << "a paced sink is written from the machine's thread";
    if (c.squares > 100) {
      EXPECT_GT(ahead_elsewhere, 0) << "ahead, the sink is written from the threads' last stage";
    }
    ASSERT_EQ(ahead.size(), paced.size());
    EXPECT_TRUE(ahead == paced);
    if (c.tone_counts) {
      EXPECT_GT(*std::max_element(ahead.begin(), ahead.end()), 1000);
    }
  }
}


TEST(MachineSoundFile, AWriteThatFailsAheadOfTheMachineIsRaisedOnceOnTheMachinesThread) {
  // The sound written on the threads ahead of the machine, under a file-size limit
  // that is reached after some seconds, at the end, or not at all: the machine raises
  // the failure once, soon after it (SoundFailed), or finish() returns it, and the
  // child reports it as the program does, after what it printed itself, with status 1.
  struct Case {
    rlim_t limit;
    const char* name;
    int status;
  };
  const Case cases[] = {
      {kSinkRate * 2 * 3, "after three seconds", 1},
      {kSinkRate * 2 * 19, "in the last hand-overs", 1},
      {RLIM_INFINITY, "with room enough", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("wav-ahead");
    const auto [status, out] = in_child(c.limit, [&] {
      VirtualPc pc(make_sound_file_sink(path));
      const auto report = [](const SoundFailure& failure) {
        write_stdout("\r\nSorry, can't write file " + failure.output);
        _exit(1);
      };
      try {
        // 20 s of sound, a line of the machine's own after every half second.
        for (int i = 0; i < 40; ++i) {
          pulse(pc, timing::kPitHz / 2, 19, 1 + i % 18);
          write_stdout_line(i);
        }
      } catch (const SoundFailed& failed) {
        if (pc.finish()) _exit(3);  // raised once
        report(failed.failure);
      }
      if (const SoundFailure* failure = pc.finish()) report(*failure);
    });
    EXPECT_EQ(status, c.status);
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += line_of(i);
    const std::string message = "\r\nSorry, can't write file " + path;
    if (c.status == 0) {
      EXPECT_EQ(out, lines);
      EXPECT_GE(test::read_wav(path).samples.size(), size_t{20 * kSinkRate}) << "all of it, and the ring-out";
    } else {
      ASSERT_GE(out.size(), message.size());
      EXPECT_EQ(out.substr(out.size() - message.size()), message) << "the message is the last thing printed";
      EXPECT_EQ(out.find(message), out.size() - message.size()) << "and printed once";
      const std::string before = out.substr(0, out.size() - message.size());
      EXPECT_EQ(lines.rfind(before, 0), 0u) << "the machine's own lines stop";
      if (c.limit < kSinkRate * 2 * 10) {
        EXPECT_LT(before.size(), lines.size() / 2) << "soon after the failure, not at the end of the sound";
      }
      EXPECT_FALSE(std::filesystem::exists(path)) << "the incomplete file is removed";
    }
    std::filesystem::remove(path);
  }
}


// The ways out of a program that renders to a WAV file, in a child process.
enum class WayOut { kExit, kCtrlC, kTerm, kUnhandledError };

[[noreturn]] void child(const std::string& path, WayOut way) {
  install_signal_handlers();
  static VirtualPc* machine = nullptr;
  VirtualPc pc(make_sound_file_sink(path));
  machine = &pc;
  on_exit([](void* m) { (void)static_cast<VirtualPc*>(m)->finish(); }, &pc);  // as the program does
  HostDos::Options options;
  options.machine = &pc;
  options.keyboard = false;
  HostDos host(options);
  ScopedDos use_dos(host);
  if (way == WayOut::kUnhandledError) {
    run_main([] {
      pulse(*machine, timing::kPitHz / 2, 19, 9);
      throw CONSTRAINT_ERROR(7);
    });
  }
  pulse(pc, timing::kPitHz / 2, 19, 9);
  if (way == WayOut::kExit) exit_program(0);
  raise(way == WayOut::kCtrlC ? SIGINT : SIGTERM);
  for (;;) pulse(pc, timing::kPitHz, 19, 9);  // the next chunk notices the signal
}

TEST(MachineSoundFile, TheFileIsCompleteOnEveryWayOut) {
  struct Case {
    WayOut way;
    const char* name;
    int status;   // exit status, or -signal
  };
  const Case cases[] = {
      {WayOut::kExit, "exit", 0},
      {WayOut::kCtrlC, "ctrl-c", 1},
      {WayOut::kTerm, "sigterm", -SIGTERM},
      {WayOut::kUnhandledError, "unhandled error", 5},
  };
  for (const FileKind& kind : kFileKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.extension) + " " + c.name);
      const std::string path = temp_path("wav-exit", kind.extension);
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        child(path, c.way);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (c.status >= 0) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
      } else {
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), -c.status);
      }
      const test::Wav w = test::read_wav(path);
      ASSERT_TRUE(w.ok);
      // Half a second of sound, up to the chunk that noticed the signal, and the cone's
      // ring-out to rest after the sound that was cut off (a lossy codec's length
      // within a frame of that).
      EXPECT_GE(w.samples.size() + kind.frame, size_t{kSinkRate / 2});
      EXPECT_LE(w.samples.size(), size_t{kSinkRate / 2 + 400 + kSinkRate / 10} + kind.frame);
      if (kind.frame == 0) {
        test::expect_ends_at_rest(w.samples);
      } else {
        // At rest within the codec's noise, far below any click.
        ASSERT_GE(w.samples.size(), size_t{kSinkRate / 100});
        for (size_t i = w.samples.size() - kSinkRate / 100; i < w.samples.size(); ++i) {
          ASSERT_LE(std::abs(w.samples[i]), 64) << "sample " << i << " of " << w.samples.size();
        }
      }
      std::filesystem::remove(path);
    }
  }
}

}  // namespace
}  // namespace platform
