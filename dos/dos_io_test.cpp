/*
 * Checks the DOS_IO operations against a fake DOS that holds files in memory, logs each request
 * and can be told to fail one. The fixture supplies a five-byte A.VOC and a closed record; raised
 * turns an exception into its name, so the tests compare strings. Several tests look at the
 * request log as well as the result, since a bad call must be refused before DOS is reached.
 */
#include "dos/dos_io.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "platform/dos/fake_dos.h"

namespace {

using platform::FakeDos;
namespace fn = platform::dos_fn;

// gtest builds a fresh fixture for each test, so files, log and handles start over. scoped comes
// after fake because members are destroyed in reverse order, and the fake must outlive its
// installation.
struct DosIoTest : ::testing::Test {
  FakeDos fake;
  platform::ScopedDos scoped{fake};
  DOS_IO::FILE_TYPE file;
  void SetUp() override { fake.add_file("A.VOC", {1, 2, 3, 4, 5}); }
  void open() { DOS_IO::OPEN(file, "A.VOC"); }
};

// The name of the error an action raises, or "none".
std::string raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const rt::Error& e) {
    return e.name();
  }
  return "none";
}

// Every row of the DOS error table, for every operation.
TEST_F(DosIoTest, DosErrorCodesBecomeTheNamedErrorOfTheirRow) {
  struct Row {
    uint16_t code;
    const char *open, *read, *write, *skip, *close;
  };
  // Codes 7 and 31 have no case in the switch and stand for its default, DOS_ERROR throughout.
  const Row rows[] = {
      {1, "DOS_IO.MODE_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.MODE_ERROR", "DOS_IO.DOS_ERROR"},
      {2, "DOS_IO.NAME_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
      {3, "DOS_IO.NAME_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
      {4, "DOS_IO.USE_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
      {5, "DOS_IO.STATUS_ERROR", "DOS_IO.STATUS_ERROR", "DOS_IO.STATUS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
      {6, "DOS_IO.DOS_ERROR", "DOS_IO.STATUS_ERROR", "DOS_IO.STATUS_ERROR", "DOS_IO.STATUS_ERROR", "DOS_IO.STATUS_ERROR"},
      {12, "DOS_IO.MODE_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
      {7, "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
      {31, "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR", "DOS_IO.DOS_ERROR"},
  };
  uint8_t buf[4];
  for (const Row& row : rows) {
    SCOPED_TRACE("DOS error " + std::to_string(row.code));
    DOS_IO::FILE_TYPE f;
    fake.fail_next(fn::kOpen, row.code);
    EXPECT_EQ(raised([&] { DOS_IO::OPEN(f, "A.VOC"); }), row.open);
    EXPECT_FALSE(f.OPENED) << "a failing OPEN leaves the record unchanged";

    // fail_next spends itself on one request, so this OPEN succeeds with the same record, which
    // the failed one left closed.
    DOS_IO::OPEN(f, "A.VOC");
    fake.fail_next(fn::kRead, row.code);
    EXPECT_EQ(raised([&] { DOS_IO::READ(f, buf, 4); }), row.read);
    fake.fail_next(fn::kWrite, row.code);
    EXPECT_EQ(raised([&] { DOS_IO::WRITE(f, buf, 4); }), row.write);
    fake.fail_next(fn::kSeek, row.code);
    EXPECT_EQ(raised([&] { DOS_IO::SKIP(f, 1); }), row.skip);
    EXPECT_TRUE(f.OPENED) << "a failing READ, WRITE or SKIP leaves the record open";
    fake.fail_next(fn::kClose, row.code);
    EXPECT_EQ(raised([&] { DOS_IO::CLOSE(f); }), row.close);
    EXPECT_FALSE(f.OPENED) << "CLOSE marks the record closed even when DOS fails";
  }
}

TEST_F(DosIoTest, NameLengthLimitIs127Characters) {
  const std::string n127(127, 'N'), n128(128, 'N');
  fake.add_file(n127, {9});
  DOS_IO::OPEN(file, n127);
  ASSERT_EQ(fake.calls_of(fn::kOpen).size(), 1u);
  EXPECT_EQ(fake.calls_of(fn::kOpen)[0].name, n127);
  EXPECT_EQ(fake.calls_of(fn::kOpen)[0].al, 0) << "always read-only access";

  DOS_IO::FILE_TYPE other;
  try {
    DOS_IO::OPEN(other, n128);
    FAIL() << "a 128-character name must be refused";
  } catch (const CONSTRAINT_ERROR& e) {
    // The value reported is the space needed, 128 characters plus the NUL.
    EXPECT_EQ(e.value(), 129);
  }
  EXPECT_EQ(fake.calls_of(fn::kOpen).size(), 1u) << "no DOS request for a name that is too long";
  EXPECT_FALSE(other.OPENED);
}

TEST_F(DosIoTest, ZeroCountsMakeNoRequestButStillNeedAnOpenRecord) {
  uint8_t buf[1];
  EXPECT_EQ(raised([&] { DOS_IO::READ(file, buf, 0); }), "DOS_IO.STATUS_ERROR");
  EXPECT_EQ(raised([&] { DOS_IO::WRITE(file, buf, 0); }), "DOS_IO.STATUS_ERROR");
  open();
  // Taken after open(), whose own request is already in the log.
  size_t before = fake.calls.size();
  EXPECT_EQ(DOS_IO::READ(file, buf, 0), 0);
  EXPECT_EQ(DOS_IO::WRITE(file, buf, 0), 0);
  EXPECT_EQ(fake.calls.size(), before);
}

TEST_F(DosIoTest, ReadReturnsShortCountsAtTheEndWithoutRaising) {
  open();
  uint8_t buf[8] = {};
  EXPECT_EQ(DOS_IO::READ(file, buf, 3), 3);
  // Three of the five bytes are gone, so 2 come back and buf[0] is the fourth byte, 4.
  EXPECT_EQ(DOS_IO::READ(file, buf, 8), 2) << "a read that crosses the end gives the bytes up to it";
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(DOS_IO::READ(file, buf, 8), 0);
  DOS_IO::SKIP(file, 0);
  // The position goes from 5 to 65540; 65535 is the farthest one SKIP can go.
  DOS_IO::SKIP(file, 65535);
  EXPECT_EQ(DOS_IO::READ(file, buf, 8), 0) << "a skip beyond the end is no error";
  EXPECT_EQ(fake.calls_of(fn::kSeek).back().al, 1) << "skips move from the current position";
}

TEST_F(DosIoTest, OpenOnAnOpenRecordKeepsTheFirstFile) {
  open();
  const uint16_t handle = file.HANDLE;
  EXPECT_EQ(raised([&] { DOS_IO::OPEN(file, "A.VOC"); }), "DOS_IO.USE_ERROR");
  EXPECT_EQ(file.HANDLE, handle);
  uint8_t b;
  // Reading 1, the first byte of A.VOC, shows that the refused OPEN neither replaced the handle
  // nor moved the position.
  EXPECT_EQ(DOS_IO::READ(file, &b, 1), 1);
  EXPECT_EQ(b, 1);
}

TEST_F(DosIoTest, EverythingAfterCloseIsAStatusError) {
  open();
  DOS_IO::CLOSE(file);
  uint8_t b;
  EXPECT_EQ(raised([&] { DOS_IO::CLOSE(file); }), "DOS_IO.STATUS_ERROR");
  EXPECT_EQ(raised([&] { DOS_IO::READ(file, &b, 1); }), "DOS_IO.STATUS_ERROR");
  EXPECT_EQ(raised([&] { DOS_IO::WRITE(file, &b, 1); }), "DOS_IO.STATUS_ERROR");
  EXPECT_EQ(raised([&] { DOS_IO::SKIP(file, 1); }), "DOS_IO.STATUS_ERROR");
  // The second CLOSE raised on the cleared OPENED flag, so DOS saw one close.
  EXPECT_EQ(fake.calls_of(fn::kClose).size(), 1u);
}

TEST_F(DosIoTest, MissingFileAndNoFreeHandle) {
  EXPECT_EQ(raised([&] { DOS_IO::OPEN(file, "a.voc"); }), "DOS_IO.NAME_ERROR") << "names are not case-folded";
  fake.free_handles = 0;
  // The record is still closed after the first failure, so this USE_ERROR comes from the DOS code
  // for too many open files and not from the OPENED check.
  EXPECT_EQ(raised([&] { DOS_IO::OPEN(file, "A.VOC"); }), "DOS_IO.USE_ERROR");
}

TEST_F(DosIoTest, TheReportNamesTheRequestThatFailed) {
  fake.fail_next(fn::kOpen, 5);
  try {
    DOS_IO::OPEN(file, "A.VOC");
    FAIL();
  } catch (const rt::Error& e) {
    // Depth 1 because raise_for enters no routine of its own and the test has none.
    ASSERT_EQ(e.trace().depth, 1);
    EXPECT_STREQ(e.trace().places[0].name, "DOS_IO.OPEN");
    EXPECT_GT(e.trace().places[0].line, 0);
  }
}

}  // namespace
