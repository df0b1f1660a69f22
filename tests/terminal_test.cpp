// The terminal modes come back exactly as they were on every way out, and a key
// pressed during the run is still waiting afterwards.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace {

struct ProbeRun {
  int master = -1, slave = -1;
  pid_t pid = -1;
  std::string output;
  termios before{}, during{}, after{};
  int status = 0;

  explicit ProbeRun(const char* mode) {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    tcgetattr(slave, &before);
    pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master);
      close(slave);
      execl(TERM_PROBE, TERM_PROBE, mode, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  // Reads the program's output until `text` appears (or a few seconds pass).
  bool wait_for(const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buf[256];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        output.append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }
  // Reads what the program writes for a short while.
  void drain() {
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 20) > 0) {
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      output.append(buf, static_cast<size_t>(n));
    }
  }
  void finish() {
    // Keep draining so the program can never block on a full terminal.
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) break;
      drain();
    }
    tcgetattr(slave, &after);
  }
  ~ProbeRun() {
    close(master);
    close(slave);
  }
};

bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TEST(TerminalModes, SwitchedForTheRunAndRestoredAfterTheUnhandledErrorReport) {
  ProbeRun r("report");
  ASSERT_TRUE(r.wait_for("ready"));
  r.finish();
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 5);
  EXPECT_NE(r.output.find("** Unhandled User Exception - PROBE.PROBE_ERROR"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Called from line number"), std::string::npos);
  EXPECT_TRUE(same_modes(r.before, r.after));
}

TEST(TerminalModes, CtrlCEndsWithStatusOneAndRestores) {
  ProbeRun r("wait");
  ASSERT_TRUE(r.wait_for("ready"));
  tcgetattr(r.slave, &r.during);
  EXPECT_EQ(r.during.c_lflag & (ICANON | ECHO), 0u) << "one key press counts, nothing is echoed";
  EXPECT_NE(r.during.c_lflag & ISIG, 0u) << "Ctrl-C still signals";
  ASSERT_EQ(write(r.master, "\x03", 1), 1);
  r.finish();
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_TRUE(same_modes(r.before, r.after));
}

TEST(TerminalModes, TermAndHangupSignalsRestore) {
  for (int sig : {SIGTERM, SIGHUP}) {
    ProbeRun r("wait");
    ASSERT_TRUE(r.wait_for("ready"));
    kill(r.pid, sig);
    r.finish();
    ASSERT_TRUE(WIFSIGNALED(r.status)) << sig;
    EXPECT_EQ(WTERMSIG(r.status), sig);
    EXPECT_TRUE(same_modes(r.before, r.after)) << sig;
  }
}

TEST(TerminalModes, HaltRestores) {
  ProbeRun r("halt");
  ASSERT_TRUE(r.wait_for("ready"));
  r.finish();
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_TRUE(same_modes(r.before, r.after));
}

TEST(TerminalModes, AKeyPressedDuringTheRunIsLeftForTheShell) {
  ProbeRun r("key");
  ASSERT_TRUE(r.wait_for("ready"));
  ASSERT_EQ(write(r.master, "x", 1), 1);
  ASSERT_TRUE(r.wait_for("seen"));
  r.finish();
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_TRUE(same_modes(r.before, r.after));
  // Read the queue the way a program in key mode would.
  termios raw = r.after;
  raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 5;
  tcsetattr(r.slave, TCSANOW, &raw);
  char c = 0;
  EXPECT_EQ(read(r.slave, &c, 1), 1);
  EXPECT_EQ(c, 'x');
}

}  // namespace
