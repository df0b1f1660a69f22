#include "platform/dos/host_dos.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

namespace err = platform::dos_error;

struct HostDosTest : ::testing::Test {
  platform::HostDos dos;
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/hostdosXXXXXX";
    dir = mkdtemp(tmpl);
    std::ofstream(dir + "/FILE.VOC") << "abc";
    mkdir((dir + "/sub").c_str(), 0755);
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
};

TEST_F(HostDosTest, OpenFailuresHaveTheirDosMeaning) {
  const std::pair<std::string, uint16_t> cases[] = {
      {"/nope.voc", err::kFileNotFound},
      {"/missing-dir/x.voc", err::kPathNotFound},
      {"/FILE.VOC/x", err::kPathNotFound},  // a file used as a directory
      {"/sub", err::kAccessDenied},         // a directory opened as a file
      {"/file.voc", err::kFileNotFound},    // letter case is kept
  };
  for (const auto& [name, code] : cases) {
    auto r = dos.open((dir + name).c_str(), 0);
    EXPECT_TRUE(r.carry) << name;
    EXPECT_EQ(r.ax, code) << name;
  }
  EXPECT_EQ(dos.open("", 0).ax, err::kFileNotFound);
  auto ok = dos.open((dir + "/FILE.VOC").c_str(), 0);
  ASSERT_FALSE(ok.carry);
  char buf[8];
  auto r = dos.read(ok.ax, buf, 8);
  EXPECT_EQ(r.ax, 3);
  EXPECT_FALSE(dos.close(ok.ax).carry);
}

TEST_F(HostDosTest, InvalidHandleAndReadOnlyAccess) {
  char b;
  EXPECT_EQ(dos.read(999, &b, 1).ax, err::kInvalidHandle);
  EXPECT_EQ(dos.close(999).ax, err::kInvalidHandle);
  EXPECT_EQ(dos.seek(999, 1, 0).ax, err::kInvalidHandle);
  auto h = dos.open((dir + "/FILE.VOC").c_str(), 0);
  ASSERT_FALSE(h.carry);
  auto w = dos.write(h.ax, "x", 1);
  EXPECT_TRUE(w.carry) << "opened read-only";
  EXPECT_EQ(w.ax, err::kInvalidHandle);
  dos.close(h.ax);
}

TEST_F(HostDosTest, EveryRequestThatFailsKeepsItsHostError) {
  // Each request on a handle that is not open: DOS's invalid handle, and the host's
  // reason kept for the message, in place of the last one (a file not found).
  char b = 0;
  const std::pair<const char*, std::function<platform::DosReply()>> requests[] = {
      {"read", [&] { return dos.read(999, &b, 1); }},
      {"write", [&] { return dos.write(999, &b, 1); }},
      {"seek", [&] { return dos.seek(999, 1, 0); }},
      {"close", [&] { return dos.close(999); }},
      {"input status", [&] { return dos.input_status(999); }},
  };
  for (const auto& [name, request] : requests) {
    ASSERT_TRUE(dos.open((dir + "/nope.voc").c_str(), 0).carry);
    ASSERT_EQ(dos.last_host_error(), ENOENT);
    const platform::DosReply r = request();
    EXPECT_TRUE(r.carry) << name;
    EXPECT_EQ(r.ax, err::kInvalidHandle) << name;
    EXPECT_EQ(dos.last_host_error(), EBADF) << name;
  }
}

TEST_F(HostDosTest, NoFreeHandleIsTooManyOpenFiles) {
  // A first call outside the limit, so that nothing the run-time sets up lazily
  // needs a descriptor while none is free.
  dos.close(dos.open((dir + "/FILE.VOC").c_str(), 0).ax);
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  int probe = ::open("/dev/null", O_RDONLY);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(probe);  // no descriptor at or above the probe
  ::close(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Use up what is left below the limit.
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
  auto r = dos.open((dir + "/FILE.VOC").c_str(), 0);
  for (int fd : held) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.ax, err::kTooManyOpenFiles);
}

TEST_F(HostDosTest, FifoWithoutWriterDoesNotHang) {
  std::string fifo = dir + "/pipe.voc";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto r = dos.open(fifo.c_str(), 0);
  ASSERT_FALSE(r.carry);
  char buf[4];
  EXPECT_EQ(dos.read(r.ax, buf, 4).ax, 0) << "no writer: the end at once";
  dos.close(r.ax);
}

TEST_F(HostDosTest, SkipMovesForwardFromTheCurrentPosition) {
  auto h = dos.open((dir + "/FILE.VOC").c_str(), 0);
  char c;
  dos.read(h.ax, &c, 1);
  EXPECT_EQ(dos.seek(h.ax, 1, 1).ax, 2);
  dos.read(h.ax, &c, 1);
  EXPECT_EQ(c, 'c');
  dos.close(h.ax);
}

TEST(HostDosTail, ArgumentsJoinedBySingleBlanks) {
  platform::HostDos::Options o;
  o.args = {"one", "tw~o.v", std::string(127, 'w')};
  platform::HostDos dos(o);
  EXPECT_EQ(dos.command_tail(), "one tw~o.v " + std::string(127, 'w'));
  EXPECT_EQ(platform::HostDos().command_tail(), "");
}

// An argument with a blank, or longer than the tail can carry, stands in the tail as
// a short name, one word, that opens the real path.
TEST_F(HostDosTest, AnArgumentDosCannotCarryStandsInTheTailAsAShortName) {
  const std::string blanks = dir + "/my tone.voc";
  std::string deep = dir;
  while (deep.size() < 180) deep += "/a-rather-long-folder-name";
  ASSERT_EQ(std::system(("mkdir -p " + deep).c_str()), 0);
  deep += "/Long Name.Voice";
  std::ofstream(blanks) << "blanks";
  std::ofstream(deep) << "deep";
  platform::HostDos::Options o;
  o.args = {blanks, "plain", deep, "a b", " ", std::string(128, '.')};
  platform::HostDos host(o);
  EXPECT_EQ(host.command_tail(), "MYTONE~1.VOC plain LONGNA~3.VOI AB~4 ~5 ~6");
  const struct {
    const char* word;
    std::string real;
    const char* content;
  } cases[] = {{"MYTONE~1.VOC", blanks, "blanks"}, {"LONGNA~3.VOI", deep, "deep"}};
  for (const auto& c : cases) {
    EXPECT_EQ(host.real_name(c.word), c.real);
    auto h = host.open(c.word, 0);
    ASSERT_FALSE(h.carry) << c.word;
    char buf[16] = {};
    EXPECT_EQ(host.read(h.ax, buf, sizeof buf).ax, std::strlen(c.content));
    EXPECT_STREQ(buf, c.content);
    host.close(h.ax);
  }
  EXPECT_EQ(host.real_name("plain"), "plain");
  EXPECT_EQ(host.real_name("AB~4"), "a b");
  // The real path's meaning for DOS: a missing file under a folder that is there.
  auto missing = host.open("AB~4", 0);
  EXPECT_TRUE(missing.carry);
  EXPECT_EQ(missing.ax, err::kFileNotFound);
  EXPECT_EQ(host.last_host_error(), ENOENT);
}

}  // namespace
