// The terminal modes come back exactly as they were on every way out, and a key
// pressed during the run is still waiting afterwards.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "pty_run.h"

namespace {

using pty_test::PtyRun;
using pty_test::same_modes;


// PROBE prints "ready" only after main has called enter_key_mode, so seeing it proves the switch
// came before the error. DEEP raises inside PROBE, which gives the report a caller line to print.
TEST(TerminalModes, SwitchedForTheRunAndRestoredAfterTheUnhandledErrorReport) {
  PtyRun r({TERM_PROBE, "report"});
  ASSERT_TRUE(r.wait_for("ready"));
  ASSERT_TRUE(r.finish());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 5);
  EXPECT_NE(r.output.find("** Unhandled User Exception - PROBE.PROBE_ERROR"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Called from line number"), std::string::npos);
  EXPECT_TRUE(same_modes(r.before, r.after));
}

TEST(TerminalModes, CtrlCEndsWithStatusOneAndRestores) {
  PtyRun r({TERM_PROBE, "wait"});
  ASSERT_TRUE(r.wait_for("ready"));
  // The modes are read from the slave side while the probe is still polling, so they are the ones
  // in force during the run.
  termios during{};
  tcgetattr(r.slave, &during);
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "one key press counts, nothing is echoed";
  EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl-C still signals";
  // Byte 3 is typed at the master rather than sent with kill, so the terminal itself must turn it
  // into SIGINT, which works only while ISIG is set.
  ASSERT_EQ(write(r.master, "\x03", 1), 1);
  ASSERT_TRUE(r.finish());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_TRUE(same_modes(r.before, r.after));
}

TEST(TerminalModes, TermHangupAndQuitSignalsRestore) {
  // Ctrl-\ ends the program by SIGQUIT with a core dump; none is wanted here.
  rlimit no_core{0, 0};
  // Resource limits are inherited by child processes, so this must come before the first PtyRun
  // starts its probe.
  setrlimit(RLIMIT_CORE, &no_core);
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    PtyRun r({TERM_PROBE, "wait"});
    ASSERT_TRUE(r.wait_for("ready"));
    if (sig == SIGQUIT) {
      ASSERT_EQ(write(r.master, "\x1c", 1), 1);  // Ctrl-\ on the terminal
    } else {
      kill(r.pid, sig);
    }
    ASSERT_TRUE(r.finish());
    // The parent must see death by the same signal, unlike Ctrl-C, which gives an ordinary exit
    // with status 1.
    ASSERT_TRUE(WIFSIGNALED(r.status)) << sig;
    EXPECT_EQ(WTERMSIG(r.status), sig);
    EXPECT_TRUE(same_modes(r.before, r.after)) << sig;
  }
}

TEST(TerminalModes, HaltRestores) {
  PtyRun r({TERM_PROBE, "halt"});
  ASSERT_TRUE(r.wait_for("ready"));
  ASSERT_TRUE(r.finish());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  EXPECT_TRUE(same_modes(r.before, r.after));
}

TEST(TerminalModes, AKeyPressedDuringTheRunIsLeftForTheShell) {
  PtyRun r({TERM_PROBE, "key"});
  ASSERT_TRUE(r.wait_for("ready"));
  // The probe polls KEYPRESS without reading, so this byte must survive both the polling and the
  // restoring of the modes to be found by next_waiting_byte.
  ASSERT_EQ(write(r.master, "x", 1), 1);
  ASSERT_TRUE(r.wait_for("seen"));
  ASSERT_TRUE(r.finish());
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 0);
  EXPECT_TRUE(same_modes(r.before, r.after));
  EXPECT_EQ(r.next_waiting_byte(), 'x');
}

}  // namespace
