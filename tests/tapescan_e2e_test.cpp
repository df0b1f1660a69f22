// The lister end to end: the built programs run with standard input from /dev/null;
// standard output and the exit status are compared byte for byte. Line numbers in
// the unhandled-error report are this project's source lines; they are checked to be
// numbers, everything else to the byte.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/sound_test_support.h"
#include "tests/support/file_bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/voc_bytes.h"


namespace {

using voc_test::VocBytes;

using program_test::Result;
using program_test::run;
using program_test::RunOptions;

using program_test::slurp;
using program_test::write_file;

// A sound file read with libsndfile; no samples when it cannot be read whole.
platform::test::Wav read_sound(const std::string& path) {
  platform::test::Wav w = platform::test::read_wav(path);
  if (!w.ok) w.samples.clear();
  return w;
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
    const std::string first = slurp(dir_ + "/out.wav");
    // A run that fails before any sound or silence has played leaves no file.
    const bool played = c.out.find("\r\nsound ") != std::string::npos || c.out.find("\r\nsilence ") != std::string::npos;
    if (c.status != 0 && !played) {
      EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.wav")) << "no WAV file from a run that failed before any sound";
      return;
    }
    EXPECT_GE(first.size(), 80u) << "the WAV file exists on every other way out once the voice file has opened";
    const std::vector<int16_t> sound = read_sound(dir_ + "/out.wav").samples;
    platform::test::expect_ends_at_rest(sound);
    // The same voice file gives the same bytes on every run.
    Result again = run(dir_, wav);
    EXPECT_EQ(again.out, b.out);
    EXPECT_TRUE(slurp(dir_ + "/out.wav") == first) << "a second render is byte-identical";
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

// A voice file of `seconds` of sound at 8000 samples a second: 96000 bytes of WAV a
// second, so that 30 s fill 2 MiB.
std::vector<uint8_t> long_voc(int seconds) { return VocBytes().voice(131, 0, 8000u * seconds).terminator().bytes; }

// A small file system of the test's own, where the test may mount one.
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const char* size) : dir_(dir) {
    std::filesystem::create_directory(dir_);
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// The run's output is the listing up to where the file `name` in `dir` could not be
// written, then the message; the status is 1 and the file is gone.
void expect_write_failure(const Result& r, const std::string& full_listing, const std::string& dir,
                          const std::string& name) {
  const std::string message = "\r\nSorry, can't write file " + name;
  EXPECT_EQ(r.status, 1);
  ASSERT_GE(r.out.size(), message.size());
  EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message) << r.out;
  EXPECT_EQ(full_listing.rfind(r.out.substr(0, r.out.size() - message.size()), 0), 0u) << "the listing stops";
  EXPECT_FALSE(std::filesystem::exists(dir + "/" + name)) << "the incomplete file is removed";
}

class WavFaults : public ListingTest {
 protected:
  void expect_write_failure(const Result& r, const std::string& name) { ::expect_write_failure(r, full_listing_, dir_, name); }
  std::string full_listing_;
};

TEST_F(WavFaults, AFullDiskOrAFileSizeLimitEndsTheRunWithTheMessageAndNoFile) {
  write_file(dir_ + "/long.voc", long_voc(30));
  const Result whole = run(dir_, {TAPESCAN_WAV_BIN, "long.voc", "whole.wav"});
  ASSERT_EQ(whole.status, 0);
  full_listing_ = whole.out;

  // A file-size limit, where any process may set one.
  expect_write_failure(run(dir_, {TAPESCAN_WAV_BIN, "long.voc", "out.wav"}, {.env = {}, .unset = {}, .file_size_limit = 1 << 20, .keep_stderr = false}), "out.wav");
  expect_write_failure(run(dir_, {TAPESCAN_WAV_BIN, "long.voc", "out.wav"}, {.env = {}, .unset = {}, .file_size_limit = 10, .keep_stderr = false}), "out.wav");

  // A file system that fills up, where the test can mount one.
  SmallDisk disk(dir_ + "/disk", "2m");
  if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here (the file-size limits were tried)";
  expect_write_failure(run(dir_, {TAPESCAN_WAV_BIN, "long.voc", "disk/out.wav"}), "disk/out.wav");
  // Full from the start: not even a header fits, and no empty file stays behind.
  {
    std::ofstream filler(dir_ + "/disk/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  const auto filled = std::filesystem::file_size(dir_ + "/disk/filler");
  expect_write_failure(run(dir_, {TAPESCAN_WAV_BIN, "long.voc", "disk/out.wav"}), "disk/out.wav");
  EXPECT_EQ(std::filesystem::file_size(dir_ + "/disk/filler"), filled);
}

TEST_F(WavFaults, NoFileIsLeftByARunThatEndsBeforeTheVoiceFileIsOpen) {
  // A wrong number of arguments, and a voice file that is not there.
  EXPECT_EQ(run(dir_, {TAPESCAN_WAV_BIN, "a.voc", "out.wav", "more"}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.wav"));
  const Result missing = run(dir_, {TAPESCAN_WAV_BIN, "Missing.VOC", "out.wav"});
  EXPECT_EQ(missing.out, "Sorry, can't find file Missing.VOC");
  EXPECT_EQ(missing.status, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.wav"));
  // A file of that name that was there before is left as it was.
  std::ofstream(dir_ + "/out.wav") << "not a sound";
  EXPECT_EQ(run(dir_, {TAPESCAN_WAV_BIN, "Missing.VOC", "out.wav"}).status, 1);
  EXPECT_EQ(slurp(dir_ + "/out.wav"), "not a sound");
}

// A FIFO's reader is waited for, as a shell's `>` waits, and Ctrl-C ends the wait.
TEST_F(WavFaults, AFifoWaitsForItsReaderAndCtrlCEndsTheWait) {
  write_file(dir_ + "/a.voc", VocBytes().voice(131, 0, 100).terminator().bytes);
  ASSERT_EQ(mkfifo((dir_ + "/out.wav").c_str(), 0600), 0);
  const program_test::Running p = program_test::start(dir_, {TAPESCAN_WAV_BIN, "a.voc", "out.wav"});
  // (The signal comes once the program catches it and sleeps between two looks for a
  // reader: sent before its handler is set, it would end the program as SIGINT does.)
  EXPECT_TRUE(program_test::wait_for_sleep_catching(p.pid, SIGINT)) << "waiting for a reader";
  kill(p.pid, SIGINT);
  const Result r = program_test::finish(p);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  struct stat st{};
  EXPECT_TRUE(stat((dir_ + "/out.wav").c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << "the FIFO is left as it is";
}

TEST_F(WavFaults, TheVoiceFileSurvivesARaceOnTheWavName) {
  // Another process keeps swapping the WAV name between a link to the voice file and
  // a file of its own while the renders run.
  const auto voc = VocBytes().voice(131, 0, 2000).terminator().bytes;
  write_file(dir_ + "/a.voc", voc);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string out = dir_ + "/out.wav", link_name = dir_ + "/link", own = dir_ + "/own";
    while (!stop) {
      ::link((dir_ + "/a.voc").c_str(), link_name.c_str());
      ::rename(link_name.c_str(), out.c_str());
      std::ofstream(own) << "x";
      ::rename(own.c_str(), out.c_str());
    }
  });
  int refused = 0;
  for (int i = 0; i < 200; ++i) {
    const Result r = run(dir_, {TAPESCAN_WAV_BIN, "a.voc", "out.wav"});
    refused += r.status == 1;
    if (slurp(dir_ + "/a.voc") != std::string(voc.begin(), voc.end())) {
      ADD_FAILURE() << "the voice file was changed in run " << i;
      break;
    }
  }
  stop = true;
  swapper.join();
  std::printf("%d of 200 renders refused the voice file as the WAV file\n", refused);
}

// Where no thread can be started (a process limit), the render does all its work on
// the machine's thread: the same listing, status and sound.
TEST_F(WavFaults, WithoutThreadsTheRenderIsTheSame) {
  // The limit must hold here: a child under it cannot start a thread.
  std::fflush(nullptr);
  const pid_t probe = fork();
  if (probe == 0) {
    if (!program_test::forbid_new_threads()) _exit(2);
    try {
      std::thread([] {}).join();
    } catch (const std::system_error&) {
      _exit(0);
    }
    _exit(1);
  }
  int st = 0;
  waitpid(probe, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) GTEST_SKIP() << "threads cannot be forbidden here";
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);  // the child may run as nobody
  write_file(dir_ + "/long.voc", long_voc(3));  // many hand-overs' worth
  const Result threads = run(dir_, {TAPESCAN_WAV_BIN, "long.voc", "threads.wav"});
  RunOptions alone_options;
  alone_options.no_new_threads = true;
  const Result alone = run(dir_, {TAPESCAN_WAV_BIN, "long.voc", "alone.wav"}, alone_options);
  EXPECT_EQ(threads.status, 0);
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out, threads.out);
  const std::string sound = slurp(dir_ + "/threads.wav");
  EXPECT_GT(sound.size(), size_t{48000 * 2 * 3});
  EXPECT_TRUE(slurp(dir_ + "/alone.wav") == sound) << "the same bytes";
}

// The sound device is opened when the first sound or silence plays: a run without
// either says nothing of it on standard error, even with no device to be had.
TEST_F(ListingTest, StandardErrorStaysEmptyUntilTheFirstSoundOrSilence) {
  const RunOptions no_device{.env = {"XDG_RUNTIME_DIR=/nonexistent", "SDL_AUDIODRIVER=pulseaudio", "PULSE_SERVER="},
                             .unset = {},
                             .file_size_limit = RLIM_INFINITY,
                             .keep_stderr = true};
  write_file(dir_ + "/marker.voc", VocBytes().marker(3).text(std::string("hi\0", 3)).terminator().bytes);
  write_file(dir_ + "/pause.voc", VocBytes().marker(3).silence(99, 131).terminator().bytes);
  struct Case {
    std::vector<std::string> params;
    int status;
    bool device_line;
  };
  const Case cases[] = {
      {{}, 1, false}, {{"a", "b"}, 1, false}, {{"Missing.VOC"}, 1, false}, {{"marker.voc"}, 0, false}, {{"pause.voc"}, 0, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{TAPESCAN_BIN};
    argv.insert(argv.end(), c.params.begin(), c.params.end());
    const Result r = run(dir_, argv, no_device);
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "no parameter");
    EXPECT_EQ(r.status, c.status);
    if (c.device_line) {
      EXPECT_EQ(r.err.rfind("tapescan: no sound device", 0), 0u) << r.err;
    } else if (c.status == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.err.find("no sound device"), std::string::npos) << r.err;  // only the line that says why
    }
  }
}

// The output's format follows its name's extension, without regard to case; a name
// without one gives WAV.
struct OutputFormat {
  const char* name;  // the output, in the run's folder
  int format;        // as libsndfile reads it back
  // The codec's frame, by which a lossy file's length may stray from the WAV's (encoder
  // delay and padding); 0 for PCM and FLAC, which keep every sample.
  int frame;
};

void PrintTo(const OutputFormat& f, std::ostream* os) { *os << f.name; }

const OutputFormat kOutputFormats[] = {
    {"out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0},
    {"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
    {"out.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2048},
    {"out.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 960},
    {"out.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1152},
    {"out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0},
    {"out.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0},
    {"out.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 0},
    {"OUT.Mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1152},
    {"Out.FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
    {"out", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0},
    {".opus", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0},       // a name, not an extension
    {"dir.ogg/out", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0},  // the folder's is not the file's
};

// 1.5 s of a 1 kHz tone at 8000 samples a second.
std::vector<uint8_t> tone_voc() {
  constexpr uint32_t kSamples = 12000;
  VocBytes v;
  v.head(1, kSamples + 2).raw({131, 0});
  for (uint32_t i = 0; i < kSamples; ++i) {
    v.bytes.push_back(static_cast<uint8_t>(std::lround(128 + 100 * std::sin(2 * M_PI * i / 8))));
  }
  return v.terminator().bytes;
}


// The frequency near 1 kHz where the sound of the second from 0.25 s on is strongest.
double tone_frequency(const std::vector<int16_t>& s) {
  const auto level = [&](double f) { return platform::test::amplitude_at(s, 12000, 48000, f, 48000); };
  double best = 950, best_level = 0;
  const auto search = [&](double from, double to, double step) {
    for (double f = from; f <= to; f += step) {
      const double l = level(f);
      if (l > best_level) best = f, best_level = l;
    }
  };
  search(950, 1050, 1);
  search(best - 1, best + 1, 0.05);
  return best;
}

// What soxi says of a file (-r, -c or -s), or -1 where it has no handler for the
// format (sox reads MP3 and Opus only with plug-ins of its own).
long soxi(const char* option, const std::string& path) {
  FILE* p = popen(("soxi " + std::string(option) + " '" + path + "' 2>&1").c_str(), "r");
  if (!p) return -2;
  std::string out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) out += buf;
  const int status = pclose(p);
  if (out.find("no handler") != std::string::npos) return -1;
  // soxi warns that an AU header of 24 bytes is short: the value is the last line.
  const size_t last = out.find_last_of('\n', out.size() - 2);
  const std::string value = last == std::string::npos ? out : out.substr(last + 1);
  EXPECT_EQ(status, 0) << out;
  return std::strtol(value.c_str(), nullptr, 10);
}

class OutputFormats : public ::testing::TestWithParam<OutputFormat> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tapescanXXXXXX";
    dir_ = mkdtemp(tmpl);
    write_file(dir_ + "/tone.voc", tone_voc());
    std::filesystem::create_directories(std::filesystem::path(dir_ + "/" + GetParam().name).parent_path());
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  Result render(const std::string& name, const RunOptions& options = {}) {
    return run(dir_, {TAPESCAN_WAV_BIN, "tone.voc", name}, options);
  }
  std::string path() const { return dir_ + "/" + GetParam().name; }
  std::string dir_;
};

TEST_P(OutputFormats, ReadsBackAsTheWavWithTheToneUnchangedAndEndsAtRest) {
  const OutputFormat& f = GetParam();
  const Result wav = render("reference.wav");
  ASSERT_EQ(wav.status, 0);
  const Result r = render(f.name);
  EXPECT_EQ(r.out, wav.out);
  EXPECT_EQ(r.status, 0);
  const platform::test::Wav ref = read_sound(dir_ + "/reference.wav");
  const platform::test::Wav got = read_sound(path());
  EXPECT_EQ(got.format, f.format);
  EXPECT_EQ(got.rate, 48000);
  EXPECT_EQ(got.channels, 1);
  ASSERT_GT(ref.samples.size(), 48000u * 3 / 2);
  if (f.frame == 0) {
    EXPECT_TRUE(got.samples == ref.samples) << "every sample kept";
  } else {
    EXPECT_NEAR(static_cast<double>(got.samples.size()), static_cast<double>(ref.samples.size()), f.frame);
  }
  ASSERT_GT(got.samples.size(), 48000u * 3 / 2);
  const double hz = tone_frequency(ref.samples);
  EXPECT_NEAR(hz, 1000, 2);
  EXPECT_NEAR(tone_frequency(got.samples), hz, 0.1);
  const double level = platform::test::amplitude_at(ref.samples, 12000, 48000, hz, 48000);
  EXPECT_NEAR(platform::test::decibels(platform::test::amplitude_at(got.samples, 12000, 48000, hz, 48000) / level), 0, 0.5);
  // The last 10 ms at rest: within a step or two of zero, or of the lossy codec's
  // noise, far below any click.
  const int rest = f.frame == 0 ? 2 : 64;
  for (size_t i = got.samples.size() - 480; i < got.samples.size(); ++i) {
    ASSERT_LE(std::abs(got.samples[i]), rest) << "sample " << i << " of " << got.samples.size();
  }

  if (std::system("command -v soxi >/dev/null 2>&1") != 0) return;
  const long rate = soxi("-r", path());
  if (rate == -1) {
    std::printf("soxi has no handler for %s\n", f.name);
    return;
  }
  EXPECT_EQ(rate, 48000);
  EXPECT_EQ(soxi("-c", path()), 1);
  EXPECT_NEAR(static_cast<double>(soxi("-s", path())), static_cast<double>(got.samples.size()), f.frame);
}

TEST_P(OutputFormats, TwoRendersAreByteIdentical) {
  ASSERT_EQ(render(GetParam().name).status, 0);
  const std::string first = slurp(path());
  ASSERT_GT(first.size(), 100u);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));  // another time of day
  ASSERT_EQ(render(GetParam().name).status, 0);
  EXPECT_TRUE(slurp(path()) == first);
  // Over a longer file of other bytes: nothing of it stays.
  std::ofstream(path(), std::ios::binary) << std::string(first.size() * 3 + 1000, '\x7f');
  ASSERT_EQ(render(GetParam().name).status, 0);
  EXPECT_TRUE(slurp(path()) == first);
}

TEST_P(OutputFormats, AFileSizeLimitEndsTheRunWithTheMessageAndNoFile) {
  const std::string name = GetParam().name;
  const Result whole = render(name);
  ASSERT_EQ(whole.status, 0);
  const std::string bytes = slurp(path());
  // No room for the header, the header cut short, in the middle of the sound, the
  // last byte missing.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{20}, rlim_t{bytes.size() / 2}, rlim_t{bytes.size() - 1}}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(path());  // (a file that was there stays whole until the new one begins)
    expect_write_failure(render(name, {.env = {}, .unset = {}, .file_size_limit = limit, .keep_stderr = false}), whole.out, dir_, name);
  }
  // Room for exactly the file: the same bytes.
  const Result exact = render(name, {.env = {}, .unset = {}, .file_size_limit = bytes.size(), .keep_stderr = false});
  EXPECT_EQ(exact.status, 0);
  EXPECT_EQ(exact.out, whole.out);
  EXPECT_TRUE(slurp(path()) == bytes);
}

TEST_P(OutputFormats, NothingIsWrittenBeforeTheVoiceFileOpensAndAPipeTakesOnlyAStream) {
  const std::string name = GetParam().name;
  EXPECT_EQ(run(dir_, {TAPESCAN_WAV_BIN, "Missing.VOC", name}).status, 1);
  EXPECT_FALSE(std::filesystem::exists(path()));
  std::ofstream(path()) << "not a sound";
  EXPECT_EQ(run(dir_, {TAPESCAN_WAV_BIN, "Missing.VOC", name}).status, 1);
  EXPECT_EQ(slurp(path()), "not a sound");
  std::filesystem::remove(path());

  // A FIFO: WAV, Ogg and Opus go through it as they are written, to a reader that
  // comes after the writer has started (WAV with the sizes unknown); the formats that
  // are sought back to are refused at once, without waiting for one.
  ASSERT_EQ(render(name).status, 0);
  const std::string file = slurp(path());
  std::filesystem::remove(path());
  ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
  const int type = GetParam().format & SF_FORMAT_TYPEMASK;
  if (type == SF_FORMAT_WAV || type == SF_FORMAT_OGG) {
    const program_test::Running writer = program_test::start(dir_, {TAPESCAN_WAV_BIN, "tone.voc", name});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Result reader = run(dir_, {"/bin/sh", "-c", "timeout 20 cat \"$0\" > back", name});
    const Result r = program_test::finish(writer);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(reader.status, 0);
    const std::string back = slurp(dir_ + "/back");
    if (type == SF_FORMAT_OGG) {
      EXPECT_TRUE(back == file) << "the same bytes as the file";
    } else {
      ASSERT_EQ(back.size(), file.size());
      EXPECT_TRUE(back.substr(80) == file.substr(80)) << "the same samples";
      EXPECT_EQ(back.substr(4, 4), "\xff\xff\xff\xff") << "the RIFF size unknown";
      EXPECT_EQ(back.substr(76, 4), "\xff\xff\xff\xff") << "the data size unknown";
    }
  } else {
    const auto start = std::chrono::steady_clock::now();
    const Result r = render(name);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
    EXPECT_EQ(r.out, "Sorry, can't create file " + name);
    EXPECT_EQ(r.status, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Names, OutputFormats, ::testing::ValuesIn(kOutputFormats), [](const auto& info) {
  std::string id = info.param.name;
  for (char& c : id) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return id;
});

}  // namespace
