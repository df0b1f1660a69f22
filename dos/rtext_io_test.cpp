/*
 * Checks polling on two levels. Against the in-memory DOS it pins which errors are raised and
 * which DOS service is called; against the POSIX one it polls real pipes, files and a
 * pseudo-terminal, reading bytes directly to show that a poll left them in place. A ScopedDos must
 * be alive before the first poll, because the calls go to whichever DOS is installed.
 */
#include "dos/rtext_io.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <gtest/gtest.h>

#include "platform/dos/fake_dos.h"
#include "platform/dos/host_dos.h"

namespace {

TEXT_IO::FILE_TYPE input_on(int fd) { return {true, {static_cast<uint16_t>(fd), TEXT_IO::ACCESS::READ, TEXT_IO::SERVICE::HANDLE}}; }

TEST(Keypress, ErrorsOfTheTextFacility) {
  platform::FakeDos fake;
  platform::ScopedDos scoped(fake);
  TEXT_IO::FILE_TYPE closed;
  EXPECT_THROW(RTEXT_IO::KEYPRESS(closed), TEXT_IO::STATUS_ERROR);
  TEXT_IO::FILE_TYPE out{true, {1, TEXT_IO::ACCESS::WRITE, TEXT_IO::SERVICE::HANDLE}};
  EXPECT_THROW(RTEXT_IO::KEYPRESS(out), TEXT_IO::MODE_ERROR);
  TEXT_IO::FILE_TYPE in = input_on(0);
  // A planned failure is used up by one request, so the same file can be polled again with the
  // next code: 5 becomes MODE_ERROR, 6 becomes USE_ERROR.
  fake.fail_next(platform::dos_fn::kIoctl, 5);
  EXPECT_THROW(RTEXT_IO::KEYPRESS(in), TEXT_IO::MODE_ERROR);
  fake.fail_next(platform::dos_fn::kIoctl, 6);
  EXPECT_THROW(RTEXT_IO::KEYPRESS(in), TEXT_IO::USE_ERROR);
}

TEST(Keypress, OneDosCallPerPollOnTheRightService) {
  platform::FakeDos fake;
  platform::ScopedDos scoped(fake);
  // Points the current input at handle 0 with the HANDLE service, so the polls without an argument
  // are counted as kIoctl requests.
  TEXT_IO::INITIALIZE();
  EXPECT_FALSE(RTEXT_IO::KEYPRESS());
  fake.key_waiting = true;
  EXPECT_TRUE(RTEXT_IO::KEYPRESS());
  EXPECT_TRUE(RTEXT_IO::KEYPRESS()) << "nothing consumes the key";
  EXPECT_EQ(fake.calls_of(platform::dos_fn::kIoctl).size(), 3u);
  TEXT_IO::FILE_TYPE console{true, {0, TEXT_IO::ACCESS::READ, TEXT_IO::SERVICE::CONSOLE}};
  EXPECT_TRUE(RTEXT_IO::KEYPRESS(console));
  EXPECT_EQ(fake.calls_of(platform::dos_fn::kConsoleStatus).size(), 1u);
  // Still 3: the console poll went to function 0Bh alone.
  EXPECT_EQ(fake.calls_of(platform::dos_fn::kIoctl).size(), 3u);
}

struct HostKeypress : ::testing::Test {
  // Must be declared before the guard that refers to it: members are built in this order and
  // destroyed in reverse, so the host outlives its installation.
  platform::HostDos host;
  platform::ScopedDos scoped{host};
};

TEST_F(HostKeypress, PipeReportsWaitingBytesWithoutConsumingThem) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  auto in = input_on(p[0]);
  EXPECT_FALSE(RTEXT_IO::KEYPRESS(in));
  ASSERT_EQ(write(p[1], "k", 1), 1);
  EXPECT_TRUE(RTEXT_IO::KEYPRESS(in));
  EXPECT_TRUE(RTEXT_IO::KEYPRESS(in));
  char c = 0;
  ASSERT_EQ(read(p[0], &c, 1), 1);
  EXPECT_EQ(c, 'k');
  EXPECT_FALSE(RTEXT_IO::KEYPRESS(in));
  close(p[1]);
  EXPECT_FALSE(RTEXT_IO::KEYPRESS(in)) << "a closed pipe has nothing waiting";
  close(p[0]);
}

TEST_F(HostKeypress, RegularFileIsReadyUntilItsEnd) {
  char path[] = "/tmp/keypressXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "ab", 2), 2);
  // Writing left the offset at 2, the end of the file, where a poll would already answer false.
  lseek(fd, 0, SEEK_SET);
  auto in = input_on(fd);
  EXPECT_TRUE(RTEXT_IO::KEYPRESS(in));
  char buf[2];
  ASSERT_EQ(read(fd, buf, 1), 1);
  EXPECT_TRUE(RTEXT_IO::KEYPRESS(in));
  ASSERT_EQ(read(fd, buf, 1), 1);
  // The offset is now 2 and so is the size; a regular file is ready only while the offset is below
  // the size.
  EXPECT_FALSE(RTEXT_IO::KEYPRESS(in));
  close(fd);
  unlink(path);

  int null_fd = open("/dev/null", O_RDONLY);
  auto nul = input_on(null_fd);
  EXPECT_FALSE(RTEXT_IO::KEYPRESS(nul)) << "the null device never has a key waiting";
  close(null_fd);
}

TEST_F(HostKeypress, TerminalKeyIsSeenAndStaysReadable) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios t{};
  tcgetattr(slave, &t);
  // Without ICANON a single key is readable at once; in canonical mode it would be held back until
  // a line end arrived.
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  tcsetattr(slave, TCSANOW, &t);
  auto in = input_on(slave);
  EXPECT_FALSE(RTEXT_IO::KEYPRESS(in));
  ASSERT_EQ(write(master, "q", 1), 1);
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {  // the line discipline delivers asynchronously
    seen = RTEXT_IO::KEYPRESS(in);
    // One millisecond between polls gives the key at least about 0.2 s to arrive before the test
    // fails.
    if (!seen) usleep(1000);
  }
  EXPECT_TRUE(seen);
  EXPECT_TRUE(RTEXT_IO::KEYPRESS(in));
  char c = 0;
  ASSERT_EQ(read(slave, &c, 1), 1);
  EXPECT_EQ(c, 'q');
  EXPECT_FALSE(RTEXT_IO::KEYPRESS(in));
  close(master);
  close(slave);
}

TEST(HostKeypressWithoutKeyboard, StandardInputNeverReportsAKey) {
  platform::HostDos::Options o;
  o.keyboard = false;
  platform::HostDos host(o);
  platform::ScopedDos scoped(host);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "k", 1), 1);
  // Descriptor 0 belongs to the whole test process, so it is saved here and put back below for the
  // tests that follow.
  int saved = dup(0);
  dup2(p[0], 0);
  TEXT_IO::INITIALIZE();
  // A byte is waiting in the pipe, so the false answer can come only from the keyboard option.
  EXPECT_FALSE(RTEXT_IO::KEYPRESS());
  dup2(saved, 0);
  close(saved);
  close(p[0]);
  close(p[1]);
}

}  // namespace
