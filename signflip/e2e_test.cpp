// End-to-end tests: run the built signflip in a scratch directory and compare its standard
// output byte for byte, its exit status and the files it leaves.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/program_run.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <atomic>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

const std::string kUsage =
    "\tsignflip version 0.1\r\n"
    "\tusage: snd_in_file snd_out_file\r\n"
    "\tThis will convert MAC & ATARI sounds to AMIGA sounds.\r\n"
    "\tOr it will convert AMIGA sounds to MAC & ATARI sounds.\r\n"
    "\tNote: cannot handle compressed sounds & ignores header data.\r\n";

constexpr uid_t kNobody = 65534;
constexpr int kCannotDrop = 125;  // the child's status when it cannot become kNobody
constexpr std::size_t kMiB = std::size_t{1} << 20;

Bytes pattern(std::size_t size, std::uint32_t seed = 1) {
  Bytes bytes(size, '\0');
  std::uint32_t x = seed;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = static_cast<char>(x >> 16);
  }
  return bytes;
}

Bytes flipped(Bytes bytes) {
  for (auto& b : bytes) b = static_cast<char>(static_cast<unsigned char>(b) ^ 0x80);
  return bytes;
}

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  Bytes bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Limits and identity the program is started with. Every signal starts at its default action.
struct Start {
  bool as_nobody = false;
  std::optional<rlim_t> file_size_limit;
  bool file_size_signal_ignored = true;  // with a file size limit: SIGXFSZ is ignored
  std::optional<rlim_t> address_space_limit;
  bool standard_output_closed = false;  // a pipe that nobody reads any more
  std::vector<int> closed_streams;      // standard streams (0, 1, 2) closed at the start
};

struct Outcome {
  std::string output;  // standard output
  int status = -1;     // exit status; -1 when it did not exit normally
  int signal = 0;      // the signal that ended it, if one did
};

// A program started and not yet waited for.
struct Running {
  pid_t pid = -1;
  int output = -1;  // the read end of its standard output, -1 when closed
};

Running start_program(const fs::path& dir, const std::vector<std::string>& words,
                      const Start& start = {}) {
  // Everything the child needs is made before fork: the test may run threads of its own.
  // A child that becomes nobody runs a copy of the program in a folder open to every user.
  const std::string program =
      start.as_nobody ? program_test::copy_anyone_can_run(SIGNFLIP_PROGRAM) : SIGNFLIP_PROGRAM;
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  if (start.standard_output_closed) {
    close(out[0]);
    out[0] = -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    alarm(60);  // a run that hangs (on a FIFO, say) ends as a failure instead
    for (const int stream : start.closed_streams) close(stream);
    if (start.file_size_limit) {
      // Ignored, a write past the limit fails with EFBIG.
      if (start.file_size_signal_ignored) signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*start.file_size_limit, *start.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (start.address_space_limit) {
      const rlimit limit{*start.address_space_limit, *start.address_space_limit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    if (start.as_nobody &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(kCannotDrop);
    }
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  return Running{pid, out[0]};
}

Outcome finish_program(const Running& running) {
  Outcome outcome;
  if (running.output >= 0) {
    char chunk[4096];
    for (ssize_t n; (n = read(running.output, chunk, sizeof chunk)) != 0;) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      outcome.output.append(chunk, static_cast<std::size_t>(n));
    }
    close(running.output);
  }
  int status = 0;
  if (running.pid > 0 && waitpid(running.pid, &status, 0) == running.pid) {
    if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

Outcome run_program(const fs::path& dir, const std::vector<std::string>& words,
                    const Start& start = {}) {
  return finish_program(start_program(dir, words, start));
}

// Everything in a directory tree: kind, link target or contents for each entry.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const auto name = fs::relative(entry.path(), dir).string();
    const auto status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      entries[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(status)) {
      entries[name] = "file " + read_file(entry.path());
    } else if (fs::is_directory(status)) {
      entries[name] = "directory";
    } else {
      entries[name] = "other";
    }
  }
  return entries;
}

// Names and sizes in a directory, for failure messages.
std::string listing(const fs::path& dir) {
  std::string text;
  for (const auto& entry : fs::directory_iterator(dir)) {
    text += entry.path().filename().string();
    std::error_code error;
    const auto size = fs::file_size(entry.path(), error);
    if (!error) text += " (" + std::to_string(size) + " bytes)";
    text += "; ";
  }
  return text;
}

class Scratch {
 public:
  Scratch() {
    char name[] = "/tmp/signflip_e2e_XXXXXX";
    dir_ = mkdtemp(name);
    chmod(dir_.c_str(), 0755);  // reachable by an unprivileged run
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// ---------------------------------------------------------------------------------------------
// Refusals: a message, status 1, and every file as it was.

struct Refusal {
  const char* name;
  std::vector<std::string> words;
  std::string expected;
  std::function<void(const fs::path&)> prepare;  // beyond in.raw and the directory sub
  bool unprivileged = false;  // a root run would read the file regardless of its permissions
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class SignflipRefusals : public testing::TestWithParam<Refusal> {};

TEST_P(SignflipRefusals, PrintTheMessageAndTouchNothing) {
  const Refusal& c = GetParam();
  Scratch scratch;
  const fs::path& dir = scratch.dir();
  write_file(dir / "in.raw", pattern(1000));
  fs::create_directory(dir / "sub");
  if (c.prepare) c.prepare(dir);
  Start start;
  if (c.unprivileged && geteuid() == 0) {
    start.as_nobody = true;
  }
  const auto before = snapshot(dir);

  const Outcome outcome = run_program(dir, c.words, start);

  if (start.as_nobody && outcome.status == kCannotDrop) {
    GTEST_SKIP() << "running as root and unable to drop to an unprivileged user";
  }
  EXPECT_EQ(outcome.output, c.expected);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(snapshot(dir), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignflipRefusals,
    testing::Values(
        Refusal{"NoWords", {}, kUsage, {}},
        Refusal{"OneWord", {"in.raw"}, kUsage, {}},
        Refusal{"MissingInput",
                {"missing.raw", "out.raw"},
                "Can't find the soundfile missing.raw -- sorry.\r\n",
                {}},
        Refusal{"DirectoryInput",
                {"sub", "out.raw"},
                "Can't find the soundfile sub -- sorry.\r\n",
                {}},
        Refusal{"FifoInput",
                {"pipe", "out.raw"},
                "Can't find the soundfile pipe -- sorry.\r\n",
                [](const fs::path& dir) { mkfifo((dir / "pipe").c_str(), 0644); }},
        Refusal{"DeviceInput",
                {"/dev/zero", "out.raw"},
                "Can't find the soundfile /dev/zero -- sorry.\r\n",
                {}},
        Refusal{"UnreadableInput",
                {"in.raw", "out.raw"},
                "Sorry -- can't open input file: in.raw.\r\n",
                [](const fs::path& dir) { chmod((dir / "in.raw").c_str(), 0); },
                true},
        Refusal{"OutputInAMissingDirectory",
                {"in.raw", "nodir/out.raw"},
                "Sorry -- can't open output file: nodir/out.raw.\r\n",
                {}},
        Refusal{"OutputIsADirectory",
                {"in.raw", "sub"},
                "Sorry -- can't open output file: sub.\r\n",
                {}},
        Refusal{"OutputIsTheInput",
                {"in.raw", "in.raw"},
                "Sorry -- input and output are the same file: in.raw.\r\n",
                {}},
        Refusal{"OutputIsTheInputSpelledWithDot",
                {"in.raw", "./in.raw"},
                "Sorry -- input and output are the same file: ./in.raw.\r\n",
                {}},
        Refusal{"OutputIsTheInputSpelledThroughAParent",
                {"sub/../in.raw", "in.raw"},
                "Sorry -- input and output are the same file: in.raw.\r\n",
                {}},
        Refusal{"OutputIsAHardLinkToTheInput",
                {"in.raw", "hard.raw"},
                "Sorry -- input and output are the same file: hard.raw.\r\n",
                [](const fs::path& dir) { fs::create_hard_link(dir / "in.raw", dir / "hard.raw"); }},
        Refusal{"OutputIsASymbolicLinkToTheInput",
                {"in.raw", "soft.raw"},
                "Sorry -- input and output are the same file: soft.raw.\r\n",
                [](const fs::path& dir) { fs::create_symlink("in.raw", dir / "soft.raw"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Conversions: no message, status 0, the output is the input with every byte plus 128.

// The files are made by each test from their sizes: a table holding the bytes themselves
// would keep them all in the memory of every test process, which makes each fork slow.
struct Conversion {
  const char* name;
  std::size_t input_size;
  std::string input_name = "in.raw";
  std::vector<std::string> extra_words = {};
  std::optional<std::size_t> old_output_size = std::nullopt;  // an output there before the run
};

void PrintTo(const Conversion& c, std::ostream* os) { *os << c.name; }

class SignflipConversions : public testing::TestWithParam<Conversion> {};

TEST_P(SignflipConversions, WriteTheConvertedInputAndNothingElse) {
  const Conversion& c = GetParam();
  Scratch scratch;
  const fs::path& dir = scratch.dir();
  const Bytes input = pattern(c.input_size);
  write_file(dir / c.input_name, input);
  if (c.old_output_size) write_file(dir / "out.raw", pattern(*c.old_output_size, 7));
  std::vector<std::string> words{c.input_name, "out.raw"};
  words.insert(words.end(), c.extra_words.begin(), c.extra_words.end());

  const Outcome outcome = run_program(dir, words);

  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.status, 0);
  const Bytes output = read_file(dir / "out.raw");
  EXPECT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == flipped(input)) << "output differs from the converted input";
  std::map<std::string, std::string> expected{{c.input_name, "file " + input},
                                              {"out.raw", "file " + output}};
  EXPECT_TRUE(snapshot(dir) == expected) << "input changed or other files were created";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignflipConversions,
    testing::Values(Conversion{"Empty", 0},
                    Conversion{"OneByte", 1},
                    Conversion{"Size65535", 65535},
                    Conversion{"Size65536", 65536},
                    Conversion{"Size131070", 131070},
                    // Large enough to be read in several slices at once.
                    Conversion{"Size20MiBAndAnOddRest", 20 * kMiB + 12345},
                    Conversion{"WordsAfterTheSecondAreIgnored", 300, "in.raw",
                               {"extra.raw", "more.raw"}},
                    Conversion{"ALongerOldOutputIsReplacedWhole", 1000, "in.raw", {}, 200000},
                    Conversion{"ADotFileIsFoundLikeAnyOther", 300, ".in.raw"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SignflipConversion, EveryByteValueMapsToItsCounterpart) {
  Scratch scratch;
  Bytes all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  write_file(scratch.dir() / "in.raw", all);

  const Outcome outcome = run_program(scratch.dir(), {"in.raw", "out.raw"});

  ASSERT_EQ(outcome.status, 0);
  const Bytes output = read_file(scratch.dir() / "out.raw");
  ASSERT_EQ(output.size(), 256u);
  EXPECT_EQ(static_cast<unsigned char>(output[0x00]), 0x80);
  EXPECT_EQ(static_cast<unsigned char>(output[0x7F]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(output[0x80]), 0x00);
  EXPECT_EQ(static_cast<unsigned char>(output[0xFF]), 0x7F);
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(static_cast<unsigned char>(output[b]), (b + 128) % 256) << "byte " << b;
  }
}

TEST(SignflipConversion, ConvertingTwiceGivesTheInputBack) {
  Scratch scratch;
  const Bytes input = pattern(65537, 3);
  write_file(scratch.dir() / "in.raw", input);

  EXPECT_EQ(run_program(scratch.dir(), {"in.raw", "signed.raw"}).status, 0);
  EXPECT_EQ(run_program(scratch.dir(), {"signed.raw", "back.raw"}).status, 0);

  EXPECT_TRUE(read_file(scratch.dir() / "back.raw") == input);
}

// ---------------------------------------------------------------------------------------------
// Failures after the output was created.

TEST(SignflipWriteFailure, AFullDeviceIsReportedAndLeftAlone) {
  Scratch scratch;
  write_file(scratch.dir() / "in.raw", pattern(70000));
  // As root, a node of the full device inside the scratch directory stands in for /dev/full, so
  // that a program removing what it should not cannot take the host's device with it.
  std::string device = "/dev/full";
  if (geteuid() == 0) {
    device = "full";
    ASSERT_EQ(mknod((scratch.dir() / device).c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  }
  const auto before = snapshot(scratch.dir());

  const Outcome outcome = run_program(scratch.dir(), {"in.raw", device});

  EXPECT_EQ(outcome.output, "Sorry -- can't write output file: " + device + ".\r\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(snapshot(scratch.dir()), before);
  struct stat st {};
  EXPECT_TRUE(stat((scratch.dir() / device).c_str(), &st) == 0 && S_ISCHR(st.st_mode));
}

TEST(SignflipWriteFailure, AnIncompleteOutputFileIsRemoved) {
  // Writes past the file size limit fail, as on a full disk, after a first partial write.
  Scratch scratch;
  write_file(scratch.dir() / "in.raw", pattern(131070));
  write_file(scratch.dir() / "out.raw", pattern(100, 5));
  const auto input_only = [&] {
    auto s = snapshot(scratch.dir());
    s.erase("out.raw");
    return s;
  }();

  Start start;
  start.file_size_limit = 65536;
  const Outcome outcome = run_program(scratch.dir(), {"in.raw", "out.raw"}, start);

  EXPECT_EQ(outcome.output, "Sorry -- can't write output file: out.raw.\r\n");
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(snapshot(scratch.dir()), input_only);
}

// Past a file size limit a write fails as on a full disk. Neither the limit's signal nor a
// standard output that nobody reads any more may end the program before the incomplete output
// is gone.
struct SizeLimitCase {
  const char* name;
  bool signal_ignored;  // SIGXFSZ ignored when the program starts
  bool output_closed;   // standard output a pipe without a reader
};

void PrintTo(const SizeLimitCase& c, std::ostream* os) { *os << c.name; }

class SignflipSizeLimit : public testing::TestWithParam<SizeLimitCase> {};

TEST_P(SignflipSizeLimit, TheFailureIsReportedAndNoIncompleteOutputStays) {
  const SizeLimitCase& c = GetParam();
  Scratch scratch;
  write_file(scratch.dir() / "in.raw", pattern(200000));
  const auto input_only = snapshot(scratch.dir());

  Start start;
  start.file_size_limit = 65536;
  start.file_size_signal_ignored = c.signal_ignored;
  start.standard_output_closed = c.output_closed;
  const Outcome outcome = run_program(scratch.dir(), {"in.raw", "out.raw"}, start);

  EXPECT_EQ(outcome.signal, 0);
  EXPECT_EQ(outcome.status, 1);
  if (!c.output_closed) {
    EXPECT_EQ(outcome.output, "Sorry -- can't write output file: out.raw.\r\n");
  }
  EXPECT_TRUE(snapshot(scratch.dir()) == input_only) << listing(scratch.dir());
}

INSTANTIATE_TEST_SUITE_P(Cases, SignflipSizeLimit,
                         testing::Values(SizeLimitCase{"SignalAtItsDefault", false, false},
                                         SizeLimitCase{"StandardOutputClosed", true, true},
                                         SizeLimitCase{"SignalAtItsDefaultAndOutputClosed",
                                                       false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Interruptions: a run ended by SIGINT, SIGTERM or SIGHUP removes what it has written so far and
// then ends by that signal, as it would have without cleaning up.

// Whether the file holds exactly size bytes, all of them the given one.
bool holds_only(const fs::path& path, std::size_t size, char byte) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const Bytes expected(kMiB, byte);
  Bytes chunk(kMiB, '\0');
  std::size_t total = 0;
  bool same = true;
  for (ssize_t n; same && (n = read(fd, chunk.data(), chunk.size())) > 0;) {
    same = std::memcmp(chunk.data(), expected.data(), static_cast<std::size_t>(n)) == 0;
    total += static_cast<std::size_t>(n);
  }
  close(fd);
  return same && total == size;
}

struct Interruption {
  const char* name;
  int signal;
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class SignflipInterruptions : public testing::TestWithParam<Interruption> {};

TEST_P(SignflipInterruptions, LeaveNoIncompleteOutput) {
  const int sig = GetParam().signal;
  Scratch scratch;
  const fs::path& dir = scratch.dir();
  const fs::path output = dir / "out.raw";
  // Sparse, so made at once, and zero throughout: the whole output is 0x80.
  constexpr std::size_t kSize = 64 * kMiB;
  {
    std::ofstream(dir / "in.raw");
    fs::resize_file(dir / "in.raw", kSize);
  }

  // An uninterrupted run shows how long one takes, so that the signals can fall all over it.
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(run_program(dir, {"in.raw", "out.raw"}).status, 0);
  const auto duration = std::chrono::steady_clock::now() - begun;
  ASSERT_TRUE(holds_only(output, kSize, '\x80'));
  fs::remove(output);

  constexpr int kRuns = 8;
  int interrupted = 0;
  for (int run = 0; run < kRuns; ++run) {
    const Running running = start_program(dir, {"in.raw", "out.raw"});
    ASSERT_GT(running.pid, 0) << "the program could not be started";  // kill(-1) reaches all
    // From the moment the output appears, a little later each time.
    struct stat st {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lstat(output.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(duration * run / kRuns);
    kill(running.pid, sig);
    const Outcome outcome = finish_program(running);

    const bool exists = lstat(output.c_str(), &st) == 0;
    if (!exists && outcome.signal == sig) {
      ++interrupted;
      continue;
    }
    // Otherwise the signal came after the output was complete: the run ends as it would have.
    const bool complete = exists && holds_only(output, kSize, '\x80');
    if (!complete || !(outcome.status == 0 || outcome.signal == sig)) {
      ADD_FAILURE() << "run " << run << ": status " << outcome.status << ", signal "
                    << outcome.signal << ", output " << (exists ? "" : "not ") << "there"
                    << (exists ? (complete ? " and complete" : " but incomplete") : "") << " ("
                    << listing(dir) << ")";
      break;
    }
    fs::remove(output);
  }
  // The earliest signals come while the run is still reading.
  EXPECT_GT(interrupted, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignflipInterruptions,
                         testing::Values(Interruption{"Interrupt", SIGINT},
                                         Interruption{"Terminate", SIGTERM},
                                         Interruption{"HangUp", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Other processes at work on the same names.

// Swaps a name, again and again until it is dropped, between a link to a file (hard and
// symbolic in turn) and an ordinary empty file of its own.
class NameSwapper {
 public:
  NameSwapper(const fs::path& dir, const std::string& target, const std::string& name)
      : target_((dir / target).string()),
        relative_target_(target),
        name_((dir / name).string()),
        hard_((dir / "hard.tmp").string()),
        soft_((dir / "soft.tmp").string()),
        plain_((dir / "plain.tmp").string()),
        thread_([this] { swap(); }) {}
  ~NameSwapper() {
    stop_ = true;
    thread_.join();
  }
 private:
  void swap() {
    for (unsigned long round = 0; !stop_; ++round) {
      if (round % 2 == 0) {
        if (link(target_.c_str(), hard_.c_str()) == 0) rename(hard_.c_str(), name_.c_str());
      } else if (symlink(relative_target_.c_str(), soft_.c_str()) == 0) {
        rename(soft_.c_str(), name_.c_str());
      }
      const int fd = open(plain_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd >= 0) {
        close(fd);
        rename(plain_.c_str(), name_.c_str());
      }
    }
  }

  const std::string target_, relative_target_, name_, hard_, soft_, plain_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(SignflipSameFileRace, TheInputSurvivesAnOutputNameSwappedForALinkToIt) {
  Scratch scratch;
  const Bytes input = pattern(64 * 1024, 9);
  write_file(scratch.dir() / "in.raw", input);
  const std::string refused = "Sorry -- input and output are the same file: out.raw.\r\n";

  {
    const NameSwapper swapper(scratch.dir(), "in.raw", "out.raw");
    for (int run = 0; run < 300; ++run) {
      const Outcome outcome = run_program(scratch.dir(), {"in.raw", "out.raw"});
      const bool input_intact = read_file(scratch.dir() / "in.raw") == input;
      const bool known = (outcome.status == 0 && outcome.output.empty()) ||
                         (outcome.status == 1 && outcome.output == refused);
      if (!input_intact || !known) {
        ADD_FAILURE() << "run " << run << " (status " << outcome.status << ", signal "
                      << outcome.signal << ", output \"" << outcome.output << "\"): input "
                      << (input_intact ? "intact" : "changed");
        break;
      }
    }
  }
}

TEST(SignflipConcurrentRuns, TwoRunsOnOneOutputNeverLeaveAMixture) {
  // The sizes differ so that a mixture shows: the longer file's tail past the shorter one's end.
  Scratch scratch;
  const fs::path& dir = scratch.dir();
  const Bytes inputs[2] = {Bytes(2 * kMiB, '\x11'), Bytes(kMiB + kMiB / 2, '\x22')};
  const std::string names[2] = {"first.raw", "second.raw"};
  write_file(dir / names[0], inputs[0]);
  write_file(dir / names[1], inputs[1]);
  const Bytes converted[2] = {flipped(inputs[0]), flipped(inputs[1])};
  const std::string in_use = "Sorry -- output file is in use: out.raw.\r\n";

  for (int attempt = 0; attempt < 100; ++attempt) {
    const int first = attempt % 2;  // which one is started first
    const Running a = start_program(dir, {names[first], "out.raw"});
    const Running b = start_program(dir, {names[1 - first], "out.raw"});
    Outcome outcomes[2];
    outcomes[first] = finish_program(a);
    outcomes[1 - first] = finish_program(b);
    const Bytes result = read_file(dir / "out.raw");

    std::string fault;
    int succeeded = 0;
    bool matches_a_success = false;
    for (int i = 0; i < 2; ++i) {
      const Outcome& o = outcomes[i];
      if (o.status == 0 && o.output.empty()) {
        ++succeeded;
        matches_a_success = matches_a_success || result == converted[i];
      } else if (o.status != 1 || o.output != in_use) {
        fault += names[i] + ": status " + std::to_string(o.status) + ", signal " +
                 std::to_string(o.signal) + ", output \"" + o.output + "\"; ";
      }
    }
    if (succeeded == 0) fault += "neither run succeeded; ";
    if (succeeded > 0 && !matches_a_success) {
      fault += "the output (" + std::to_string(result.size()) +
               " bytes) is no successful run's conversion; ";
    }
    if (!fault.empty()) {
      ADD_FAILURE() << "attempt " << attempt << ": " << fault;
      break;
    }
  }
}

// A standard stream the program is started without is opened on /dev/null before anything
// else, so neither the input nor the output takes its place (where a message would then be
// written into the output). The run waits on a FIFO as its output, with both files open,
// while the test looks at its descriptors.
TEST(SignflipClosedStreams, AreTakenByNeitherFile) {
  Scratch scratch;
  const Bytes input = pattern(64 * 1024, 5);
  write_file(scratch.dir() / "in.raw", input);
  ASSERT_EQ(mkfifo((scratch.dir() / "out.raw").c_str(), 0600), 0);
  for (const std::vector<int>& closed : {std::vector<int>{0}, {1}, {0, 1, 2}}) {
    SCOPED_TRACE(closed.size() == 1 ? std::to_string(closed[0]) : "all three");
    Start start;
    start.closed_streams = closed;
    const Running running = start_program(scratch.dir(), {"in.raw", "out.raw"}, start);
    // Once the input is open the program goes on to open the FIFO, and waits there.
    const fs::path fds = "/proc/" + std::to_string(running.pid) + "/fd";
    bool input_open = false;
    for (int i = 0; i < 1000 && !input_open; ++i) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(fds, error)) {
        input_open = input_open || fs::read_symlink(entry.path(), error) == scratch.dir() / "in.raw";
      }
      if (!input_open) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(input_open);
    for (const int stream : closed) {
      std::error_code error;
      EXPECT_EQ(fs::read_symlink(fds / std::to_string(stream), error), "/dev/null") << stream;
    }
    Bytes converted;  // from the FIFO's other end
    const int fifo = open((scratch.dir() / "out.raw").c_str(), O_RDONLY);
    char chunk[4096];
    for (ssize_t n; (n = read(fifo, chunk, sizeof chunk)) > 0;) converted.append(chunk, static_cast<std::size_t>(n));
    close(fifo);
    const Outcome outcome = finish_program(running);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(converted == flipped(input));
  }
}

TEST(SignflipAllocationFailure, TheMessageIsPrintedAndTheOutputStaysEmpty) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address space limit";
#endif
  Scratch scratch;
  {
    // A sparse file larger than the address space the program may use.
    std::ofstream(scratch.dir() / "in.raw");
    fs::resize_file(scratch.dir() / "in.raw", 1024 * kMiB);
  }

  Start start;
  start.address_space_limit = 256 * kMiB;
  const Outcome outcome = run_program(scratch.dir(), {"in.raw", "out.raw"}, start);

  EXPECT_EQ(outcome.output, "Could not allocate enough ram for the sound -- sorry.\r\n");
  EXPECT_EQ(outcome.status, 1);
  ASSERT_TRUE(fs::is_regular_file(scratch.dir() / "out.raw"));
  EXPECT_EQ(fs::file_size(scratch.dir() / "out.raw"), 0u);
}

}  // namespace
