// The lister end to end: the built programs run with standard input from /dev/null;
// standard output and the exit status are compared byte for byte. Line numbers in
// the unhandled-error report are this project's source lines; they are checked to be
// numbers, everything else to the byte.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "voc/test_support.h"

extern char** environ;

namespace {

using voc_test::VocBytes;

struct Result {
  std::string out;
  int status = -1;
};

// Runs a program in `dir` with standard input from /dev/null; standard error is
// kept apart (the sound device may say there that the sound goes nowhere).
Result run(const std::string& dir, std::vector<std::string> argv) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  EXPECT_EQ(rc, 0);
  Result r;
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Report line numbers become "#" so that the rest compares to the byte.
std::string without_line_numbers(const std::string& s) {
  static const std::regex number("(On Line Number|Called from line number) [0-9]+ In ");
  return std::regex_replace(s, number, "$1 # In ");
}

struct Case {
  const char* name;
  std::vector<uint8_t> file;        // written as the file named by the one parameter
  std::vector<std::string> params;  // parameters after the program name; "@" is the file
  std::string out;
  int status;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string crlf(std::initializer_list<std::string> lines) {
  std::string s;
  for (const auto& l : lines) s += "\r\n" + l;
  return s;
}

std::vector<Case> cases() {
  const std::vector<uint8_t> term = VocBytes().terminator().bytes;
  const std::string data_error_in_read =
      "** Unhandled User Exception - VOC_IO.DATA_ERROR\r\n"
      "On Line Number # In VOC_IO.READ\r\n"
      "Called from line number # In TAPESCAN.HANDLE_BLOCK\r\n"
      "Called from line number # In TAPESCAN\r\n";
  std::vector<Case> c = {
      {"NoParameter", term, {}, "usage:tapescan filename", 1},
      {"TwoParameters", term, {"@", "@"}, "usage:tapescan filename", 1},
      {"MissingFileKeepsLetterCase", term, {"Missing.VOC"}, "Sorry, can't find file Missing.VOC", 1},
      {"TerminatorOnly", term, {"@"}, "\r\n", 0},
      {"ExampleFile", VocBytes().voice(131, 0, 30000).silence(999, 131).marker(1).terminator().bytes, {"@"},
       crlf({"sound  20000@ 8000 UNPACKED", "sound  10000@ 8000 UNPACKED", "silence       0.1250", "marker= 1", ""}), 0},
      {"EmptyVoiceBlock", VocBytes().voice(131, 0, 0).terminator().bytes, {"@"}, crlf({"sound  0@ 8000 UNPACKED", ""}), 0},
      {"Exactly20000", VocBytes().voice(206, 0, 20000).terminator().bytes, {"@"}, crlf({"sound  20000@ 20000 UNPACKED", ""}), 0},
      {"Samples20001", VocBytes().voice(206, 0, 20001).terminator().bytes, {"@"},
       crlf({"sound  20000@ 20000 UNPACKED", "sound  1@ 20000 UNPACKED", ""}), 0},
      {"ContinuationAfterSilence", VocBytes().voice(156, 1, 100).silence(0, 156).continuation(30000).terminator().bytes, {"@"},
       crlf({"sound  100@ 10000 HALVED", "silence       0.0000", "sound  20000@ 10000 HALVED", "sound  10000@ 10000 HALVED", ""}), 0},
      {"ThreeSecondSilence", VocBytes().silence(29999, 156).terminator().bytes, {"@"}, crlf({"silence       3.0000", ""}), 0},
      {"Marker40000", VocBytes().marker(40000).terminator().bytes, {"@"}, crlf({"marker= 40000", ""}), 0},
      {"Repeat65535", VocBytes().start_repeat(65535).end_repeat().terminator().bytes, {"@"},
       crlf({"start repeat  65535", "end repeat", ""}), 0},
      {"FiveCharacterText", VocBytes().text(std::string("hello\0", 6)).terminator().bytes, {"@"},
       crlf({"hello" + std::string(19995, ' '), ""}), 0},
      {"PackedKinds", VocBytes().voice(165, 2, 3).voice(212, 3, 4).terminator().bytes, {"@"},
       crlf({"sound  3@ 10989 THIRDS", "sound  4@ 22727 QUARTERED", ""}), 0},
      {"NoTerminator", VocBytes().voice(131, 0, 10).marker(7).bytes, {"@"},
       crlf({"sound  10@ 8000 UNPACKED", "marker= 7"}) + data_error_in_read, 5},
      {"BadHeader", VocBytes(0x010A, 0x1128).terminator().bytes, {"@"},
       "** Unhandled User Exception - VOC_IO.DATA_ERROR\r\n"
       "On Line Number # In VOC_IO.OPEN\r\n"
       "Called from line number # In TAPESCAN\r\n", 5},
      {"BlockType8", VocBytes().marker(2).raw({8, 0, 0, 0}).terminator().bytes, {"@"},
       crlf({"marker= 2"}) + "** Unhandled CONSTRAINT_ERROR\r\n"
       "   Index or Subtype out of bounds - Pos of Error Value = 8\r\n"
       "On Line Number # In VOC_IO.READ\r\n"
       "Called from line number # In TAPESCAN.HANDLE_BLOCK\r\n"
       "Called from line number # In TAPESCAN\r\n", 5},
      {"BytesAfterTerminatorIgnored", VocBytes().terminator().raw({8, 0xFF, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE}).bytes, {"@"}, "\r\n", 0},
      {"TruncatedSampleData", VocBytes().voice(131, 0, 50).cut(10).bytes, {"@"},
       "** Unhandled User Exception - VOC_IO.DATA_ERROR\r\n"
       "On Line Number # In VOC_IO.READ.GET_SOUND\r\n"
       "Called from line number # In VOC_IO.READ\r\n"
       "Called from line number # In TAPESCAN.HANDLE_BLOCK\r\n"
       "Called from line number # In TAPESCAN\r\n", 5},
  };
  return c;
}

class ListingTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tapescanXXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string dir_;
};

// tapescan and tapescan-wav give the same standard output and status on every file.
TEST_P(ListingTest, OutputAndStatusOfBothPrograms) {
  const Case& c = GetParam();
  const std::string name = "Sound.VOC";
  std::ofstream(dir_ + "/" + name, std::ios::binary).write(reinterpret_cast<const char*>(c.file.data()),
                                                          static_cast<std::streamsize>(c.file.size()));
  std::vector<std::string> params;
  for (const auto& p : c.params) params.push_back(p == "@" ? name : p);

  std::vector<std::string> live{TAPESCAN_BIN};
  live.insert(live.end(), params.begin(), params.end());
  Result a = run(dir_, live);
  EXPECT_EQ(without_line_numbers(a.out), c.out) << "tapescan";
  EXPECT_EQ(a.status, c.status) << "tapescan";

  // tapescan-wav takes the WAV file as its last argument; with one parameter it is
  // the same program on the WAV sink. Its own usage applies to other counts.
  if (params.size() == 1) {
    std::vector<std::string> wav{TAPESCAN_WAV_BIN};
    wav.insert(wav.end(), params.begin(), params.end());
    wav.push_back("out.wav");
    Result b = run(dir_, wav);
    EXPECT_EQ(b.out, a.out) << "tapescan-wav prints exactly what tapescan prints";
    EXPECT_EQ(b.status, a.status);
    struct stat st{};
    EXPECT_EQ(stat((dir_ + "/out.wav").c_str(), &st), 0) << "the WAV file exists on every way out";
    EXPECT_GE(st.st_size, 44);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ListingTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

class WavArguments : public ListingTest {};

TEST_F(WavArguments, OwnUsageForAWrongNumberOfArguments) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"a.voc"}, {"a.voc", "b.wav", "c"}}) {
    args.insert(args.begin(), TAPESCAN_WAV_BIN);
    Result r = run(dir_, args);
    EXPECT_EQ(r.out, "usage:tapescan-wav filename wavfile");
    EXPECT_EQ(r.status, 1);
  }
}

TEST_F(WavArguments, WavFileThatCannotBeCreatedComesFirst) {
  Result r = run(dir_, {TAPESCAN_WAV_BIN, "Missing.VOC", "no-dir/out.wav"});
  EXPECT_EQ(r.out, "Sorry, can't create file no-dir/out.wav");
  EXPECT_EQ(r.status, 1);
}

TEST_F(WavArguments, TheVoiceFileItselfIsRefusedAndLeftUntouched) {
  const auto bytes = VocBytes().voice(131, 0, 100).terminator().bytes;
  std::ofstream(dir_ + "/a.voc", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
  ASSERT_EQ(link((dir_ + "/a.voc").c_str(), (dir_ + "/b.voc").c_str()), 0);
  for (const char* out : {"a.voc", "./a.voc", "b.voc"}) {
    Result r = run(dir_, {TAPESCAN_WAV_BIN, "a.voc", out});
    EXPECT_EQ(r.out, std::string("Sorry, can't create file ") + out);
    EXPECT_EQ(r.status, 1);
    std::ifstream in(dir_ + "/a.voc", std::ios::binary);
    std::vector<uint8_t> now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, bytes) << out;
  }
}

}  // namespace
