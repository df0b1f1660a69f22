// tapescan on a terminal: a key pressed during a long silence ends it at once, the
// listing goes on, and the key is still there for the shell afterwards.
#include <chrono>
#include <cstdlib>
#include <string>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "pty_run.h"
#include "tests/support/program_run.h"
#include "tests/support/voc_bytes.h"

namespace {

// A folder of the test's own holding long.voc: eight seconds of silence between two
// markers, then a short sound.
std::string folder_with_a_long_silence() {
  char tmpl[] = "/tmp/tapescanptyXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const auto bytes =
      voc_test::VocBytes().marker(1).silence(63999, 131).marker(2).voice(131, 0, 800).terminator().bytes;
  std::ofstream(dir + "/long.voc", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return dir;
}

// A key pressed during the silence ends it at once; the listing goes on to its end,
// the terminal's modes come back, and the key is left for the next reader.
void expect_a_key_to_end_the_silence(pty_test::PtyRun& r) {
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_EQ(write(r.master, "k", 1), 1);
  ASSERT_TRUE(r.wait_for("marker= 2", 5)) << r.output;
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
  EXPECT_LT(waited, 1.0) << "the silence ends when the key is waiting";
  ASSERT_TRUE(r.finish());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_NE(r.output.find("sound  800@ 8000 UNPACKED"), std::string::npos) << "the listing goes on";
  EXPECT_TRUE(pty_test::same_modes(r.before, r.after));
  EXPECT_EQ(r.next_waiting_byte(), 'k') << "the key is left for the next reader";
}

TEST(TapescanOnATerminal, AKeyCutsASilenceShortAndStaysWaiting) {
  const std::string dir = folder_with_a_long_silence();
  pty_test::PtyRun r({TAPESCAN_BIN, "long.voc"}, dir);
  ASSERT_TRUE(r.wait_for("silence       8.0000"));
  expect_a_key_to_end_the_silence(r);
  std::system(("rm -rf " + dir).c_str());
}

// Stopped (Ctrl-Z) and continued (fg), the program finds the terminal in the modes the
// shell put back meanwhile, and sets its own again: a key still ends the silence. The
// test stops it with SIGSTOP (a session leader's group ignores SIGTSTP) and puts the
// terminal back itself, as the shell does.
TEST(TapescanOnATerminal, AKeyStillCutsASilenceShortAfterAStopAndContinue) {
  const std::string dir = folder_with_a_long_silence();
  pty_test::PtyRun r({TAPESCAN_BIN, "long.voc"}, dir);
  ASSERT_TRUE(r.wait_for("silence       8.0000"));
  ASSERT_EQ(kill(r.pid, SIGSTOP), 0);
  int status = 0;
  ASSERT_EQ(waitpid(r.pid, &status, WUNTRACED), r.pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(tcsetattr(r.slave, TCSANOW, &r.before), 0);  // the shell's modes: a line at a time
  ASSERT_EQ(kill(r.pid, SIGCONT), 0);
  // The key comes once the program has set its modes again (a key typed before that
  // waits in the shell's line for an Enter).
  termios now{};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (tcgetattr(r.slave, &now) == 0 && pty_test::same_modes(now, r.before) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(pty_test::same_modes(now, r.before)) << "the program's modes set again after the continue";
  expect_a_key_to_end_the_silence(r);
  std::system(("rm -rf " + dir).c_str());
}

TEST(TapescanOnATerminal, WithoutASoundDeviceTheNoticeTakesALineOfItsOwn) {
  char tmpl[] = "/tmp/tapescanptyXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const auto bytes = voc_test::VocBytes().marker(1).voice(131, 0, 800).marker(2).terminator().bytes;
  std::ofstream(dir + "/short.voc", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  unsetenv("PULSE_SERVER");
  pty_test::PtyRun r({TAPESCAN_BIN, "short.voc"}, dir);
  ASSERT_TRUE(r.finish());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  // The report line, the notice, the next report line: each on its own line (the
  // terminal turns every line end into CR LF; only the line breaks count here).
  std::string lines;
  for (char c : r.output)
    if (c != '\r') lines += c;
  const size_t notice = lines.find("tapescan: no sound device");
  ASSERT_NE(notice, std::string::npos) << lines;
  EXPECT_EQ(lines.substr(0, notice), "\nmarker= 1\nsound  800@ 8000 UNPACKED\n") << lines;
  const size_t end = lines.find('\n', notice);
  ASSERT_NE(end, std::string::npos) << lines;
  EXPECT_EQ(lines.substr(end), "\nmarker= 2\n") << "nothing but the notice on its line";
  std::system(("rm -rf " + dir).c_str());
}

// A text block that would retitle the terminal, clear it and beep, and a C1 control
// in UTF-8: on a terminal its control bytes are shown as cat -v shows them and none
// reaches the terminal; to a pipe the listing is the text byte for byte.
TEST(TapescanOnATerminal, ATextBlocksControlBytesAreShownNotObeyed) {
  char tmpl[] = "/tmp/tapescanptyXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string text = "Title\x1b]0;owned\a and \x1b[2J\x08\xc2\x9b" "1m end\tok";
  const auto bytes = voc_test::VocBytes().marker(1).text(text + std::string(1, '\0')).marker(2).terminator().bytes;
  std::ofstream(dir + "/text.voc", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  pty_test::PtyRun r({TAPESCAN_BIN, "text.voc"}, dir);
  ASSERT_TRUE(r.finish());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_NE(r.output.find("Title^[]0;owned^G and ^[[2J^HM-BM-^[1m end\tok "), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "no escape reaches the terminal";
  EXPECT_EQ(r.output.find('\a'), std::string::npos);
  EXPECT_EQ(r.output.find("\xc2\x9b"), std::string::npos);

  const program_test::Result piped = program_test::run(dir, {TAPESCAN_BIN, "text.voc"}, {.env = {"SDL_AUDIODRIVER=dummy"}});
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.out, "\r\nmarker= 1\r\n" + text + std::string(20000 - text.size(), ' ') + "\r\nmarker= 2\r\n");
  std::system(("rm -rf " + dir).c_str());
}

// A name with an escape sequence (a file found by a glob, say), in the messages on
// standard output and the line on standard error, both on the terminal: neither lets
// the sequence through.
TEST(TapescanOnATerminal, ANamesControlBytesReachTheTerminalShownOrEscaped) {
  char tmpl[] = "/tmp/tapescanptyXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  struct Case {
    std::vector<std::string> argv;
    std::string shown, escaped;  // on standard output, on standard error
  };
  const Case cases[] = {
      {{TAPESCAN_BIN, "x\x1b[2J.voc"}, "Sorry, can't find file x^[[2J.voc", "tapescan: x\\e[2J.voc: no such file"},
      {{TAPESCAN_WAV_BIN, "in.voc", "x\x1b[2J.m4a"}, "Sorry, can't create file x^[[2J.m4a", "tapescan-wav: x\\e[2J.m4a: not a kind"},
  };
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    pty_test::PtyRun r(c.argv, dir);
    ASSERT_TRUE(r.finish());
    EXPECT_NE(r.output.find(c.shown), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(c.escaped), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "no escape reaches the terminal";
  }
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
