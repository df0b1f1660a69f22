// The lister's programs at their edges, end to end: file names that DOS could not
// carry, the options every command-line tool answers, and the plain line on standard
// error that says why a run did not end with status 0 (standard output stays the
// system's report, byte for byte).
//
// PROGRAMS_UNDER_TEST=DIR runs the programs of another build folder instead (DIR/tapescan,
// DIR/tapescan-wav, DIR/signflip), to show a behaviour against an older build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/programs_under_test.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/voc_bytes.h"

namespace {

using program_test::Result;
using program_test::run;
using program_test::RunOptions;
using voc_test::VocBytes;

using program_test::kSignflip;
using program_test::kTapescan;
using program_test::kTapescanWav;

using program_test::slurp;
using program_test::write_file;

const RunOptions kWithStderr{.env = {}, .unset = {}, .file_size_limit = RLIM_INFINITY, .keep_stderr = true};

class Edges : public program_test::ScratchFolderTest {};

// A sound, a silence and a marker: the listing, the sound and the silence all show.
std::vector<uint8_t> small_voc() {
  return VocBytes().voice(131, 0, 3000).silence(799, 131).marker(9).terminator().bytes;
}

// A name with blanks, and one at the end of a path of 200 characters, list and play
// as the same file under a plain name does: the same report and status from both
// programs, and the same sound.
TEST_F(Edges, AnyPathTheShellPassesAsOneArgumentIsOneParameter) {
  write_file(dir_ + "/plain.voc", small_voc());
  const Result plain = run(dir_, {kTapescan, "plain.voc"});
  ASSERT_EQ(plain.status, 0);
  const Result plain_wav = run(dir_, {kTapescanWav, "plain.voc", "plain.wav"});
  ASSERT_EQ(plain_wav.status, 0);
  ASSERT_EQ(plain_wav.out, plain.out);

  std::string deep = dir_;
  while (deep.size() < 170) deep += "/folder-of-a-long-path";
  std::filesystem::create_directories(deep);
  deep += "/";
  deep += std::string(200 - deep.size() - 4, 'v') + ".voc";
  ASSERT_EQ(deep.size(), 200u);
  for (const std::string& name : {std::string("my tone.voc"), std::string(" both  ends .voc "), deep}) {
    SCOPED_TRACE(name);
    write_file(name[0] == '/' ? name : dir_ + "/" + name, small_voc());
    const Result live = run(dir_, {kTapescan, name});
    EXPECT_EQ(live.out, plain.out);
    EXPECT_EQ(live.status, 0);
    const Result wav = run(dir_, {kTapescanWav, name, "out.wav"});
    EXPECT_EQ(wav.out, plain.out);
    EXPECT_EQ(wav.status, 0);
    EXPECT_TRUE(slurp(dir_ + "/out.wav") == slurp(dir_ + "/plain.wav")) << "the same sound";
  }
  // Two words are still two parameters.
  const Result two = run(dir_, {kTapescan, "plain.voc", "plain.voc"});
  EXPECT_EQ(two.out, "usage:tapescan filename");
  EXPECT_EQ(two.status, 1);
}

// Report line numbers become "#" so that the rest compares to the byte.
std::string without_line_numbers(const std::string& s) {
  static const std::regex number("(On Line Number|Called from line number) [0-9]+ In ");
  return std::regex_replace(s, number, "$1 # In ");
}

std::string report(std::initializer_list<const char*> lines) {
  std::string text;
  for (const char* l : lines) text += std::string(l) + "\r\n";
  return text;
}

const std::string kDataErrorInOpen = report({"** Unhandled User Exception - VOC_IO.DATA_ERROR", "On Line Number # In VOC_IO.OPEN",
                                             "Called from line number # In TAPESCAN"});

struct Failure {
  const char* name;
  std::vector<uint8_t> file;  // the voice file, "in.voc"
  std::string out;            // standard output, report line numbers as "#"
  int status;
  std::string err;            // the line on standard error after "PROGRAM: in.voc: "
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

std::vector<Failure> failures() {
  const std::string text = "Just some text, no voice file at all.\n";
  return {
      {"TextFile", std::vector<uint8_t>(text.begin(), text.end()), kDataErrorInOpen, 5,
       "not a voice file (it does not start with a Creative Voice File header)"},
      {"EmptyFile", {}, kDataErrorInOpen, 5, "not a voice file (it does not start with a Creative Voice File header)"},
      {"BadCheckWord", VocBytes(0x010A, 0x1128).terminator().bytes, kDataErrorInOpen, 5,
       "not a voice file (it does not start with a Creative Voice File header)"},
      // What sox writes for 16-bit or stereo sound.
      {"BlockType9", VocBytes().marker(5).head(9, 12).fill(12, 0).terminator().bytes,
       "\r\nmarker= 5" + report({"** Unhandled CONSTRAINT_ERROR", "   Index or Subtype out of bounds - Pos of Error Value = 9",
                                 "On Line Number # In VOC_IO.READ", "Called from line number # In TAPESCAN.HANDLE_BLOCK",
                                 "Called from line number # In TAPESCAN"}),
       5,
       "a block of type 9 at byte 32, a kind that this player does not read (it reads types 0 to 7); sox writes 16-bit "
       "sound so, and this player plays 8-bit mono sound: sox IN.voc -c 1 -b 8 -e unsigned-integer -r 22050 OUT.voc "
       "makes a file it plays"},
      {"BlockType200", VocBytes().raw({200, 1, 0, 0, 0}).terminator().bytes,
       report({"** Unhandled CONSTRAINT_ERROR", "   Index or Subtype out of bounds - Pos of Error Value = 200",
               "On Line Number # In VOC_IO.READ", "Called from line number # In TAPESCAN.HANDLE_BLOCK",
               "Called from line number # In TAPESCAN"}),
       5, "a block of type 200 at byte 26, a kind that this player does not read (it reads types 0 to 7)"},
      {"RateAboveThePlayers", VocBytes().voice(226, 0, 100).terminator().bytes,
       report({"** Unhandled CONSTRAINT_ERROR", "   Index or Subtype out of bounds - Pos of Error Value = 33333",
               "On Line Number # In VOC_IO.READ.THIS_RATE", "Called from line number # In VOC_IO.READ",
               "Called from line number # In TAPESCAN.HANDLE_BLOCK", "Called from line number # In TAPESCAN"}),
       5,
       "sound at 33333 samples a second at byte 30, above the 32767 that this player takes; sox IN.voc -c 1 -b 8 -e "
       "unsigned-integer -r 22050 OUT.voc makes a file it plays"},
      {"TruncatedInTheSound", VocBytes().voice(131, 0, 50).cut(10).bytes,
       report({"** Unhandled User Exception - VOC_IO.DATA_ERROR", "On Line Number # In VOC_IO.READ.GET_SOUND",
               "Called from line number # In VOC_IO.READ", "Called from line number # In TAPESCAN.HANDLE_BLOCK",
               "Called from line number # In TAPESCAN"}),
       5, "truncated: the file ends at byte 72, before its terminator block"},
      {"TruncatedInABlockHeader", VocBytes().marker(3).raw({1, 5}).bytes,
       "\r\nmarker= 3" + report({"** Unhandled User Exception - VOC_IO.STATUS_ERROR", "On Line Number # In VOC_IO.READ.THIS_LENGTH",
                                 "Called from line number # In VOC_IO.READ", "Called from line number # In TAPESCAN.HANDLE_BLOCK",
                                 "Called from line number # In TAPESCAN"}),
       5, "truncated: the file ends at byte 34, before its terminator block"},
      {"NoTerminator", VocBytes().marker(7).bytes,
       "\r\nmarker= 7" + report({"** Unhandled User Exception - VOC_IO.DATA_ERROR", "On Line Number # In VOC_IO.READ",
                                 "Called from line number # In TAPESCAN.HANDLE_BLOCK", "Called from line number # In TAPESCAN"}),
       5, "truncated: the file ends at byte 32, before its terminator block"},
      {"MalformedBlock", VocBytes().head(3, 4).fill(4, 1).terminator().bytes,
       report({"** Unhandled User Exception - VOC_IO.DATA_ERROR", "On Line Number # In VOC_IO.READ",
               "Called from line number # In TAPESCAN.HANDLE_BLOCK", "Called from line number # In TAPESCAN"}),
       5, "a malformed block, found before byte 30"},
  };
}

class FailureLines : public Edges, public ::testing::WithParamInterface<Failure> {};

// Both programs: the report on standard output as it always was, and one line on
// standard error that says what went wrong, with the file's name.
TEST_P(FailureLines, OneLineOnStandardErrorAndTheReportUnchanged) {
  const Failure& f = GetParam();
  write_file(dir_ + "/in.voc", f.file);
  for (const std::string& prog : {kTapescan, kTapescanWav}) {
    const bool wav = prog == kTapescanWav;
    std::vector<std::string> argv{prog, "in.voc"};
    if (wav) argv.push_back("out.wav");
    const Result r = run(dir_, argv, kWithStderr);
    SCOPED_TRACE(prog);
    EXPECT_EQ(without_line_numbers(r.out), f.out);
    EXPECT_EQ(r.status, f.status);
    // (A live run with no sound device says so first.)
    const std::string program_name = wav ? "tapescan-wav" : "tapescan";
    const std::string line = program_name + ": in.voc: " + f.err + "\n";
    EXPECT_TRUE(r.err.size() >= line.size() && r.err.substr(r.err.size() - line.size()) == line) << r.err;
    EXPECT_EQ(r.err.find(program_name + ": in.voc"), r.err.size() - line.size()) << "one line: " << r.err;
    if (wav) {
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.wav")) << "no sound played: no sound file";
    }
  }
  // One that was there before is left as it was.
  std::ofstream(dir_ + "/out.wav") << "kept";
  EXPECT_EQ(run(dir_, {kTapescanWav, "in.voc", "out.wav"}).status, f.status);
  EXPECT_EQ(slurp(dir_ + "/out.wav"), "kept");
}

INSTANTIATE_TEST_SUITE_P(Files, FailureLines, ::testing::ValuesIn(failures()),
                         [](const auto& info) { return std::string(info.param.name); });

// The other ways to a status other than 0, each with its line; Ctrl-C has none.
TEST_F(Edges, EveryOtherWayToAFailingStatusHasItsLine) {
  write_file(dir_ + "/in.voc", small_voc());
  write_file(dir_ + "/voice.wav", small_voc());
  std::filesystem::create_directory(dir_ + "/folder.voc");
  std::filesystem::create_symlink("no-folder/x.wav", dir_ + "/dangling.wav");
  const std::string long_name = "a name with blanks, for a file that is not there.voc";
  struct Case {
    std::vector<std::string> argv;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{kTapescan}, "usage:tapescan filename",
       "tapescan: expects the name of one voice file (tapescan FILE.voc; tapescan --help)\n"},
      {{kTapescan, "a", "b"}, "usage:tapescan filename",
       "tapescan: expects the name of one voice file (tapescan FILE.voc; tapescan --help)\n"},
      {{kTapescanWav, "in.voc"}, "usage:tapescan-wav filename wavfile",
       "tapescan-wav: expects a voice file and a sound file (tapescan-wav FILE.voc OUT.wav; tapescan-wav --help)\n"},
      {{kTapescan, "Missing.VOC"}, "Sorry, can't find file Missing.VOC", "tapescan: Missing.VOC: no such file\n"},
      {{kTapescanWav, long_name, "out.wav"}, "Sorry, can't find file ANAMEW~1.VOC",
       "tapescan-wav: " + long_name + ": no such file\n"},
      {{kTapescan, "no-folder/x.voc"}, "Sorry, can't find file no-folder/x.voc", "tapescan: no-folder/x.voc: no such file\n"},
      {{kTapescan, "folder.voc"},
       report({"** Unhandled User Exception - DOS_IO.STATUS_ERROR", "On Line Number # In DOS_IO.OPEN",
               "Called from line number # In VOC_IO.OPEN", "Called from line number # In TAPESCAN"}),
       "tapescan: folder.voc: cannot be read (Is a directory)\n"},
      {{kTapescanWav, "in.voc", "no-folder/out.wav"}, "Sorry, can't create file no-folder/out.wav",
       "tapescan-wav: no-folder/out.wav: cannot be written (No such file or directory)\n"},
      {{kTapescanWav, "voice.wav", "voice.wav"}, "Sorry, can't create file voice.wav",
       "tapescan-wav: voice.wav: is the voice file itself, which is left as it is\n"},
      {{kTapescanWav, "in.voc", "dangling.wav"}, "Sorry, can't create file dangling.wav",
       "tapescan-wav: dangling.wav: cannot be written (a symbolic link to no-folder/x.wav, which is not there)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : c.argv[0]);
    const Result r = run(dir_, c.argv, kWithStderr);
    EXPECT_EQ(without_line_numbers(r.out), c.out);
    EXPECT_EQ(r.status, c.out.rfind("** Unhandled", 0) == 0 ? 5 : 1);
    EXPECT_EQ(r.err, c.err);
  }
}

// The sound file that cannot be written and the listing that cannot be written.
TEST_F(Edges, AWriteThatFailsIsNamedWithItsReason) {
  write_file(dir_ + "/in.voc", small_voc());
  const Result limited = run(dir_, {kTapescanWav, "in.voc", "out.wav"},
                             {.env = {}, .unset = {}, .file_size_limit = 100, .keep_stderr = true});
  const std::string message = "\r\nSorry, can't write file out.wav";
  ASSERT_GE(limited.out.size(), message.size());
  EXPECT_EQ(limited.out.substr(limited.out.size() - message.size()), message);
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.err, "tapescan-wav: out.wav: cannot be written (File too large); the incomplete file is removed\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.wav"));

  // Standard output on a full device: the run ends there. On a pipe that nobody reads,
  // the render goes on without its listing (status 0), and says so.
  // (The pipe's reader is a process of the shell's that has ended, and been waited
  // for, before the program starts: no one holds the pipe's other end by then.)
  const struct {
    const char* before;
    const char* to;
    int status;
    const char* err;
  } kOutputs[] = {
      {"", ">/dev/full", 5,
       "tapescan-wav: the listing could not be written to standard output (No space left on device)\n"},
      {"exec 3> >(exec true); wait $!; ", ">&3", 0,
       "tapescan-wav: the listing was cut short: standard output's reader left before its end (Broken pipe); the render "
       "went on to its end\n"},
  };
  for (const auto& o : kOutputs) {
    SCOPED_TRACE(o.to);
    const Result full = run(dir_, {"/bin/bash", "-c", std::string(o.before) + "exec '" + kTapescanWav + "' in.voc out.wav " + o.to},
                            kWithStderr);
    EXPECT_EQ(full.status, o.status);
    EXPECT_EQ(full.err, o.err);
  }
}

// (The program in the shell's place, as in the foreground at a terminal: a shell without
// job control starts a job in the background with Ctrl-C ignored, and so it stays.)
TEST_F(Edges, CtrlCEndsWithStatus1AndNoLine) {
  write_file(dir_ + "/in.voc", VocBytes().silence(29999, 156).terminator().bytes);  // 3 s
  const Result r = run(dir_, {"/bin/bash", "-c", "(sleep 0.5; kill -INT $$) & exec '" + kTapescan + "' in.voc"},
                       {.env = {"SDL_AUDIODRIVER=dummy"}, .unset = {}, .file_size_limit = RLIM_INFINITY, .keep_stderr = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\r\nsilence       3.0000");
  // Nothing but, where SDL has no dummy device, the notice that there is no device.
  EXPECT_TRUE(r.err.empty() || (r.err.rfind("tapescan: no sound device", 0) == 0 && r.err.find('\n') == r.err.size() - 1))
      << r.err;
}

// Standard error and standard output in one pipe: the notice that there is no sound
// device stands on a line of its own between the report's lines.
TEST_F(Edges, TheNoDeviceNoticeStartsOnALineOfItsOwn) {
  write_file(dir_ + "/in.voc", small_voc());
  const Result r = run(dir_, {"/bin/sh", "-c", "exec '" + kTapescan + "' in.voc 2>&1"},
                       {.env = {"XDG_RUNTIME_DIR=/nonexistent", "SDL_AUDIODRIVER=pulseaudio", "PULSE_SERVER="},
                        .unset = {},
                        .file_size_limit = RLIM_INFINITY,
                        .keep_stderr = false});
  EXPECT_EQ(r.status, 0);
  static const std::regex joined(
      "\r\nsound  3000@ 8000 UNPACKED\r\ntapescan: no sound device \\([^\r\n]*\\): the sound goes nowhere\r\n"
      "silence       0.0999\r\nmarker= 9\r\n");
  EXPECT_TRUE(std::regex_match(r.out, joined)) << r.out;
}

// --help and --version, on standard output with status 0, for all three programs. The
// help names the manual as it opens before the programs are installed, from the source
// folder, and after.
TEST_F(Edges, HelpAndVersion) {
  const struct {
    std::string program;
    const char* name;
  } programs[] = {{kTapescan, "tapescan"}, {kTapescanWav, "tapescan-wav"}, {kSignflip, "signflip"}};
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    const Result help = run(dir_, {p.program, "--help"}, kWithStderr);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: " + std::string(p.name) + " ", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    const std::string page = "man/" + std::string(p.name) + ".1";
    const std::string unwrapped = std::regex_replace(help.out, std::regex("\n"), " ");
    EXPECT_NE(unwrapped.find("man ./" + page + " in the source folder, man " + p.name + " once installed"),
              std::string::npos)
        << help.out;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(SOURCE_DIR) + "/" + page));
    EXPECT_EQ(help.err, "");
    const Result version = run(dir_, {p.program, "--version"}, kWithStderr);
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex(std::string(p.name) + " [0-9]+\\.[0-9]+\n"))) << version.out;
    EXPECT_EQ(version.err, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "no file is made";
}

// The WAV file in its plain form: RIFF, a 16-byte fmt chunk with format tag 1 (PCM),
// then data (after a JUNK chunk kept for RF64's ds64), which Python's wave module
// opens; it reads back the very samples that libsndfile reads from it.
TEST_F(Edges, TheWavFileOpensWithPythonsWaveModule) {
  if (std::system("python3 -c 'import wave' 2>/dev/null") != 0) GTEST_SKIP() << "no python3 here";
  write_file(dir_ + "/in.voc", small_voc());
  ASSERT_EQ(run(dir_, {kTapescanWav, "in.voc", "out.wav"}).status, 0);
  const std::string file = slurp(dir_ + "/out.wav");
  ASSERT_GT(file.size(), 80u);
  EXPECT_EQ(file.substr(0, 4), "RIFF");
  const size_t fmt = file.find("fmt ");
  ASSERT_NE(fmt, std::string::npos);
  EXPECT_EQ(file.substr(fmt + 4, 6), std::string("\x10\0\0\0\x01\0", 6)) << "16 bytes, format tag 1";
  const Result py = run(dir_, {"/usr/bin/env", "python3", "-c",
                               "import sys, wave\n"
                               "w = wave.open('out.wav')\n"
                               "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n"
                               "sys.stdout.flush()\n"
                               "sys.stdout.buffer.write(w.readframes(w.getnframes()))\n"},
                        kWithStderr);
  ASSERT_EQ(py.status, 0) << py.err;
  const size_t eol = py.out.find('\n');
  ASSERT_NE(eol, std::string::npos);
  const std::string frames = py.out.substr(eol + 1);
  const size_t data = file.find("data");
  ASSERT_NE(data, std::string::npos);
  EXPECT_EQ(py.out.substr(0, eol), "1 2 48000 " + std::to_string(frames.size() / 2));
  EXPECT_TRUE(frames == file.substr(data + 8)) << "the samples of the data chunk";
  EXPECT_GT(frames.size(), 48000u / 2);
}

// An output whose extension is none that the program writes is refused before
// anything else, naming the known ones: status 1, and no file.
TEST_F(Edges, AnUnknownExtensionIsRefusedWithNoFile) {
  write_file(dir_ + "/in.voc", small_voc());
  for (const char* name : {"out.m4a", "out.aac", "out.raw", "out.oga", "out.wave", "OUT.M4A"}) {
    SCOPED_TRACE(name);
    for (const char* voice : {"in.voc", "Missing.VOC"}) {
      const Result r = run(dir_, {kTapescanWav, voice, name}, kWithStderr);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, std::string("Sorry, can't create file ") + name);
      EXPECT_EQ(r.err, std::string("tapescan-wav: ") + name +
                           ": not a kind of sound file this program writes (.wav (or none), .flac, .ogg, .opus, .mp3, "
                           ".aiff, .aif, .au)\n");
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/" + name));
    }
  }
  // No extension, or only a dot, is WAV.
  for (const char* name : {"out", "out.", "dir.m4a/out"}) {
    SCOPED_TRACE(name);
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + name).parent_path());
    EXPECT_EQ(run(dir_, {kTapescanWav, "in.voc", name}).status, 0);
    EXPECT_EQ(slurp(dir_ + "/" + name).substr(0, 4), "RIFF");
  }
}

}  // namespace
