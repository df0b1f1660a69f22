// The machine chosen by TAPESCAN_PC, end to end: a known one is named once on standard
// error and changes nothing on standard output; an unknown one is refused before
// anything else.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/voc_bytes.h"


namespace {

// Runs a program with TAPESCAN_PC set to `pc` (or not set, for nullptr), and no sound
// device.
program_test::Result run(const std::string& dir, std::vector<std::string> argv, const char* pc) {
  program_test::RunOptions options;
  options.env = {"XDG_RUNTIME_DIR=/nonexistent", "SDL_AUDIODRIVER=pulseaudio"};
  if (pc) options.env.push_back(std::string("TAPESCAN_PC=") + pc);
  options.unset = {"TAPESCAN_PC"};
  options.keep_stderr = true;
  return program_test::run(dir, std::move(argv), options);
}

using program_test::Result;

class MachineChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tapescanpcXXXXXX";
    dir_ = mkdtemp(tmpl);
    const auto bytes = voc_test::VocBytes().voice(131, 0, 3000).marker(2).terminator().bytes;
    std::ofstream(dir_ + "/a.voc", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(MachineChoice, AKnownMachineIsNamedOnceOnStandardErrorAndTheListingStaysTheSame) {
  const Result plain = run(dir_, {TAPESCAN_WAV_BIN, "a.voc", "plain.wav"}, nullptr);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
  // Set but empty, it is as if it were not set: nothing said, the same sound.
  const Result empty = run(dir_, {TAPESCAN_WAV_BIN, "a.voc", "empty.wav"}, "");
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.err, "");
  EXPECT_EQ(empty.out, plain.out);
  struct Case {
    const char* name;  // in any letter case
    const char* line;
  };
  const Case cases[] = {
      {"fast", "playing on the fast (a processor so fast that only the bus counts)\n"},
      {"xt", "playing on the xt (8088, 4.77 MHz)\n"},
      {"at", "playing on the at (80286, 8 MHz)\n"},
      {"XT", "playing on the xt (8088, 4.77 MHz)\n"},
      {"Fast", "playing on the fast (a processor so fast that only the bus counts)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result wav = run(dir_, {TAPESCAN_WAV_BIN, "a.voc", std::string(c.name) + ".wav"}, c.name);
    EXPECT_EQ(wav.status, 0);
    EXPECT_EQ(wav.out, plain.out) << "standard output is the report, byte for byte";
    EXPECT_EQ(wav.err, std::string("tapescan-wav: ") + c.line);
    const Result live = run(dir_, {TAPESCAN_BIN, "a.voc"}, c.name);
    EXPECT_EQ(live.status, 0);
    EXPECT_EQ(live.out, plain.out);
    EXPECT_EQ(live.err.rfind(std::string("tapescan: ") + c.line, 0), 0u) << live.err;
  }
  // The default machine is the fast one: the same sound, however it is named.
  const auto bytes = [&](const char* name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(bytes("plain.wav") == bytes("fast.wav"));
  EXPECT_TRUE(bytes("empty.wav") == bytes("fast.wav"));
  EXPECT_TRUE(bytes("Fast.wav") == bytes("fast.wav"));
  EXPECT_TRUE(bytes("XT.wav") == bytes("xt.wav"));
}

TEST_F(MachineChoice, AnUnknownMachineIsRefusedBeforeAnythingElse) {
  for (const char* name : {"pdp11", "xtt", " xt", "x"}) {
    SCOPED_TRACE(name);
    for (std::vector<std::string> argv : {std::vector<std::string>{TAPESCAN_WAV_BIN, "a.voc", "out.wav"},
                                          {TAPESCAN_WAV_BIN}, {TAPESCAN_BIN, "a.voc"}, {TAPESCAN_BIN}}) {
      const Result r = run(dir_, argv, name);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "") << "nothing else is done";
      const std::string program = argv[0] == TAPESCAN_BIN ? "tapescan" : "tapescan-wav";
      EXPECT_EQ(r.err, program + ": TAPESCAN_PC=" + name + " names no PC; the known ones are fast, xt, at\n");
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.wav"));
    }
  }
}

// The machine in segments over the cores (TAPESCAN_SEGMENTS, for tests) renders the
// whole run's bytes, also with every segment's predicted start made wrong: on every
// machine, with silences, repeats, a continuation and blocks too short to sound among
// the blocks that the cuts fall after, into a WAV and a FLAC file. The count that the
// benchmarks take (TAPESCAN_SEGMENTS_TELL) says how many segments started as
// predicted: every one, or with the predictions made wrong only the first, which
// starts where the machine is.
TEST_F(MachineChoice, TheMachineInSegmentsRendersTheWholeRunsBytes) {
  voc_test::VocBytes v;
  for (int i = 0; i < 6; ++i) {
    v.voice(131, 0, 7000).silence(900, 131).start_repeat(2).voice(211, 0, 2).voice(165, 0, 9000 + i).end_repeat();
    v.voice(206, 1, 3000).continuation(4000).marker(static_cast<uint16_t>(i + 1)).silence(1, 131);
  }
  const auto bytes = v.terminator().bytes;
  std::ofstream(dir_ + "/long.voc", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const auto file = [&](const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const char* pc : {"fast", "xt", "at"}) {
    for (const char* ext : {".wav", ".flac"}) {
      SCOPED_TRACE(std::string(pc) + ext);
      program_test::RunOptions options;
      options.env = {std::string("TAPESCAN_PC=") + pc, "TAPESCAN_SEGMENTS=never"};
      options.keep_stderr = true;
      const Result whole = program_test::run(dir_, {TAPESCAN_WAV_BIN, "long.voc", std::string("whole") + ext}, options);
      ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
      EXPECT_EQ(whole.err.find("segments"), std::string::npos) << whole.err;
      for (const char* use : {"always", "always-wrong"}) {
        SCOPED_TRACE(use);
        program_test::RunOptions told = options;
        told.env = {std::string("TAPESCAN_PC=") + pc, std::string("TAPESCAN_SEGMENTS=") + use,
                    "TAPESCAN_SEGMENTS_TELL=1"};
        const Result split = program_test::run(dir_, {TAPESCAN_WAV_BIN, "long.voc", std::string(use) + ext}, told);
        EXPECT_EQ(split.status, 0);
        EXPECT_EQ(split.out, whole.out);
        EXPECT_TRUE(file(std::string(use) + ext) == file(std::string("whole") + ext));
        unsigned segments = 0, held = 0;
        const size_t told_at = split.err.find("tapescan-wav: the machine in");
        ASSERT_NE(told_at, std::string::npos) << split.err;
        ASSERT_EQ(std::sscanf(split.err.c_str() + told_at, "tapescan-wav: the machine in %u segments, %u of them started as predicted\n",
                              &segments, &held),
                  2)
            << split.err;
        EXPECT_GT(segments, 1u);
        EXPECT_EQ(held, std::string(use) == "always" ? segments : 1u);
      }
    }
  }
}

}  // namespace
