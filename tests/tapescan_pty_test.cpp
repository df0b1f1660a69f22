// tapescan on a terminal: a key pressed during a long silence ends it at once, the
// listing goes on, and the key is still there for the shell afterwards.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>

#include "pty_run.h"
#include "tests/support/voc_bytes.h"

namespace {

TEST(TapescanOnATerminal, AKeyCutsASilenceShortAndStaysWaiting) {
  char tmpl[] = "/tmp/tapescanptyXXXXXX";
  const std::string dir = mkdtemp(tmpl);
  // Eight seconds of silence between two markers, then a short sound.
  const auto bytes =
      voc_test::VocBytes().marker(1).silence(63999, 131).marker(2).voice(131, 0, 800).terminator().bytes;
  std::ofstream(dir + "/long.voc", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

  pty_test::PtyRun r({TAPESCAN_BIN, "long.voc"}, dir);
  ASSERT_TRUE(r.wait_for("silence       8.0000"));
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
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
