// The command-line conventions of the three programs in one table (-h, --help,
// --version, `-`, the count of words), the names on standard error with their control
// characters escaped, and the lines for the files sox makes most often, with the sox
// command that makes of each one a file this player plays, checked on files that sox
// makes here.
//
// PROGRAMS_UNDER_TEST=DIR runs the programs of another build folder instead (DIR/tapescan,
// DIR/tapescan-wav, DIR/signflip), to show a behaviour against an older build.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/programs_under_test.h"
#include "tests/support/scratch_folder.h"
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

const RunOptions kWithStderr{.env = {"SDL_AUDIODRIVER=dummy"}, .keep_stderr = true};

class Conventions : public program_test::ScratchFolderTest {
 protected:
  Result run(std::vector<std::string> argv) const { return program_test::run(dir_, std::move(argv), kWithStderr); }
};

const std::string kListing = "\r\nmarker= 3\r\n";

TEST_F(Conventions, TheCommandLineAsEveryToolTakesIt) {
  write_file(path("in.voc"), VocBytes().marker(3).terminator().bytes);
  write_file(path("-"), VocBytes().marker(3).terminator().bytes);  // a voice file called -
  const std::string help_of[] = {run({kTapescan, "--help"}).out, run({kTapescanWav, "--help"}).out,
                                 run({kSignflip, "--help"}).out};
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string out;  // "HELP" for the program's --help text
    std::string err;
    std::vector<std::string> made = {};  // the files there afterwards, besides in.voc and -
  };
  const std::string no_stdin = ": -: the voice file is read from a file, not from standard input (./- names a file called -)\n";
  const Case cases[] = {
      {{kTapescan, "-h"}, 0, "HELP", ""},
      {{kTapescanWav, "-h"}, 0, "HELP", ""},
      {{kSignflip, "-h"}, 0, "HELP", ""},
      {{kTapescan, "-h", "in.voc"}, 0, "HELP", ""},
      {{kTapescan, "--version"}, 0, "tapescan " TAPESCAN_VERSION "\n", ""},
      {{kTapescan, "-"}, 1, "Sorry, can't find file -", "tapescan" + no_stdin},
      {{kTapescanWav, "-", "out.wav"}, 1, "Sorry, can't find file -", "tapescan-wav" + no_stdin},
      {{kTapescanWav, "in.voc", "-"},
       1,
       "Sorry, can't create file -",
       "tapescan-wav: -: standard output carries the listing, so the sound goes to a file with a name "
       "(./- names a file called -)\n"},
      {{kTapescan, "./-"}, 0, kListing, ""},
      {{kTapescanWav, "./-", "out.wav"}, 0, kListing, "", {"out.wav"}},
      {{kTapescanWav, "in.voc", "./-.wav"}, 0, kListing, "", {"-.wav"}},
      {{kTapescan}, 1, "usage:tapescan filename",
       "tapescan: expects the name of one voice file (tapescan FILE.voc; tapescan --help)\n"},
      {{kTapescan, "in.voc", "in.voc"}, 1, "usage:tapescan filename",
       "tapescan: expects the name of one voice file (tapescan FILE.voc; tapescan --help)\n"},
      {{kTapescanWav, "in.voc"}, 1, "usage:tapescan-wav filename wavfile",
       "tapescan-wav: expects a voice file and a sound file (tapescan-wav FILE.voc OUT.wav; tapescan-wav --help)\n"},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& word : c.argv) words.append(" ").append(fs::path(word).filename().string());
    SCOPED_TRACE(words);
    const Result r = run(c.argv);
    EXPECT_EQ(r.status, c.status);
    if (c.out == "HELP") {
      const int which = c.argv[0] == kTapescan ? 0 : c.argv[0] == kTapescanWav ? 1 : 2;
      EXPECT_EQ(r.out, help_of[which]);
    } else {
      EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(r.err, c.err);
    std::vector<std::string> there;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "in.voc" && name != "-") there.push_back(name);
    }
    EXPECT_EQ(there, c.made);
    for (const std::string& name : there) fs::remove(path(name));
  }
}

// A name with a newline or an escape sequence stays on its line of standard error,
// escaped; standard output, the system's report, has it as it is.
TEST_F(Conventions, ANameOnStandardErrorHasItsControlCharactersEscaped) {
  write_file(path("in.voc"), VocBytes().marker(3).terminator().bytes);
  struct Case {
    std::vector<std::string> argv;
    std::string out, err;
  };
  const Case cases[] = {
      {{kTapescan, "no\nsuch.voc"}, "Sorry, can't find file no\nsuch.voc", "tapescan: no\\nsuch.voc: no such file\n"},
      {{kTapescanWav, "a\x1b]0;title\a\t.voc", "out.wav"},
       "Sorry, can't find file a\x1b]0;title\a\t.voc",
       "tapescan-wav: a\\e]0;title\\x07\\t.voc: no such file\n"},
      {{kTapescanWav, "in.voc", "no-folder/\x1b[2J\r.wav"},
       "Sorry, can't create file no-folder/\x1b[2J\r.wav",
       "tapescan-wav: no-folder/\\e[2J\\r.wav: cannot be written (No such file or directory)\n"},
      {{kTapescanWav, "in.voc", "x\xc2\x9b" "1m.m4a"},
       "Sorry, can't create file x\xc2\x9b" "1m.m4a",
       "tapescan-wav: x\\xc2\\x9b1m.m4a: not a kind of sound file this program writes (.wav (or none), .flac, .ogg, .opus, "
       ".mp3, .aiff, .aif, .au)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Result r = run(c.argv);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // And a PC's name from the environment.
  const Result pc = program_test::run(dir_, {kTapescan, "in.voc"}, {.env = {"TAPESCAN_PC=x\x1b[2J\n"}, .keep_stderr = true});
  EXPECT_EQ(pc.status, 1);
  EXPECT_EQ(pc.err, "tapescan: TAPESCAN_PC=x\\e[2J\\n names no PC; the known ones are fast, xt, at\n");
}

// Whether `tool` can be run (sox is one of the packages the tests need).
bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// What sox writes for 8-bit stereo sound (a block of type 8), for 16-bit sound, mono
// or stereo (type 9), and for 44.1 kHz sound (a rate above the player's) is refused
// with a line that ends with the sox command that makes a file this player plays; that
// command, run on the same file, makes one that the player plays whole.
TEST_F(Conventions, TheLineForWhatSoxWritesGivesTheSoxCommandThatMakesAPlayableFile) {
  if (!have("sox")) GTEST_SKIP() << "sox is not installed (bash scripts/deps.sh tests)";
  const std::string command = "sox IN.voc -c 1 -b 8 -e unsigned-integer -r 22050 OUT.voc";
  const std::string makes = command + " makes a file it plays\n";
  struct Case {
    const char* name;
    const char* sox_options;  // the output's, for a sine of 0.2 s
    std::string err;          // after "tapescan: NAME.voc: "
  };
  const std::string not_read = "at byte 26, a kind that this player does not read (it reads types 0 to 7); ";
  const Case cases[] = {
      {"stereo8", "-r 22050 -c 2 -b 8 -e unsigned-integer",
       "a block of type 8 " + not_read + "sox writes 8-bit stereo sound so, and this player plays 8-bit mono sound: " + makes},
      {"mono16", "-r 22050 -c 1 -b 16",
       "a block of type 9 " + not_read + "sox writes 16-bit sound so, and this player plays 8-bit mono sound: " + makes},
      {"stereo16", "-r 44100 -c 2 -b 16",
       "a block of type 9 " + not_read + "sox writes 16-bit sound so, and this player plays 8-bit mono sound: " + makes},
      {"cd-rate", "-r 44100 -c 1 -b 8 -e unsigned-integer",
       "sound at 43478 samples a second at byte 30, above the 32767 that this player takes; " + makes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string voc = std::string(c.name) + ".voc";
    ASSERT_EQ(std::system(("cd '" + dir_ + "' && sox -n " + c.sox_options + " " + voc + " synth 0.2 sine 440").c_str()), 0);
    const Result r = run({kTapescan, voc});
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "tapescan: " + voc + ": " + c.err);

    std::string fix = command;
    fix.replace(fix.find("IN.voc"), 6, voc);
    fix.replace(fix.find("OUT.voc"), 7, "fixed.voc");
    ASSERT_EQ(std::system(("cd '" + dir_ + "' && " + fix).c_str()), 0);
    const Result fixed = run({kTapescanWav, "fixed.voc", "fixed.wav"});
    EXPECT_EQ(fixed.status, 0) << fixed.err;
    EXPECT_EQ(fixed.out.rfind("\r\nsound  ", 0), 0u) << fixed.out;
    EXPECT_NE(fixed.out.find("@ 22222 UNPACKED\r\n"), std::string::npos) << fixed.out;
  }
}

}  // namespace
