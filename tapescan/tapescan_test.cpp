// The lister in process, over the scripted DOS and a virtual PC that discards its sound.
#include "tapescan/tapescan.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/installed_pc.h"
#include "dos/text_io.h"
#include "platform/dos/fake_dos.h"
#include "platform/sound/silent_sinks.h"
#include "tapescan/sound_length.h"
#include "tapescan/startup.h"
#include "tests/support/file_bytes.h"
#include "tests/support/voc_bytes.h"

namespace {

using platform::dos_fn::kClose;
using voc_test::VocBytes;

// The lister's run over its own scripted DOS and machine.
struct ListerRun {
  platform::FakeDos dos;
  platform::ScopedDos use_dos{dos};
  platform::VirtualPc pc{platform::make_discard_sink()};
  platform::ScopedPc use_pc{pc};

  // Runs start-up and the main procedure; the exit status as HALT or the end gives it.
  int run() {
    try {
      TAPESCAN::START_UP(pc);
      TAPESCAN::TAPESCAN();
      return 0;
    } catch (const platform::Halted& h) {
      return h.status;
    }
  }
};

struct Lister : ::testing::Test, ListerRun {};

TEST_F(Lister, DosBeforeTwoPointZeroIsRefusedBeforeAnythingElse) {
  for (uint16_t version : {0x0001, 0x1401}) {  // 1.0 and 1.20
    dos.calls.clear();
    dos.dos_version = version;
    EXPECT_EQ(run(), 0) << "function 00h ends the program";
    EXPECT_EQ(dos.printed, "** This Program Requires MS-DOS 2.0 or newer");
    dos.printed.clear();
    EXPECT_EQ(dos.output, "") << "no line end, nothing through handle 1";
    ASSERT_EQ(dos.calls.size(), 3u);
    EXPECT_EQ(dos.calls[0].function, platform::dos_fn::kVersion);
    EXPECT_EQ(dos.calls[1].function, platform::dos_fn::kPrint);
    EXPECT_EQ(dos.calls[2].function, platform::dos_fn::kExit);
  }
}

TEST_F(Lister, TheFileIsClosedOnlyOnTheNormalPath) {
  dos.dos_version = 0x0002;  // 2.0 is enough
  dos.add_file("GOOD.VOC", VocBytes().marker(3).terminator().bytes);
  dos.add_file("BAD.VOC", VocBytes().marker(3).bytes);
  dos.tail = "GOOD.VOC";
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(dos.output, "\r\nmarker= 3\r\n");
  EXPECT_EQ(dos.calls_of(kClose).size(), 1u);

  dos.output.clear();
  dos.tail = "BAD.VOC";
  EXPECT_THROW(run(), rt::Error);
  EXPECT_EQ(dos.output, "\r\nmarker= 3");
  EXPECT_EQ(dos.calls_of(kClose).size(), 1u) << "no close after an error";
}

TEST_F(Lister, NotFoundMessageFetchesTheNameAgain) {
  dos.tail = "  Nope.Voc  ";
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(dos.output, "Sorry, can't find file Nope.Voc");
}

// The counts that a run of the lister over a file of one voice block of `samples`
// samples at time constant `tc` takes, from power-on to its end.
uint64_t counts_to_list(uint8_t tc, uint32_t samples) {
  ListerRun lister;
  lister.dos.add_file("S.VOC", VocBytes().voice(tc, 0, samples).terminator().bytes);
  lister.dos.tail = "S.VOC";
  EXPECT_EQ(lister.run(), 0);
  return lister.pc.now();
}

TEST(ListerSound, ABlockIsPlayedAtItsOwnRate) {
  // 200 samples more are 100 bytes of level codes more, 200 slots of the block's
  // rate: the rest of the run is the same. The rates' slots differ from each other
  // and from the timer's period before the first block (149 counts, 8000 Hz's).
  struct Case {
    uint8_t tc;
    const char* rate;
    uint64_t slot;  // counts
  };
  const Case cases[] = {{206, "20000", 59}, {166, "11111", 107}, {131, " 8000", 149}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const uint64_t more = counts_to_list(c.tc, 401) - counts_to_list(c.tc, 201);
    EXPECT_NEAR(static_cast<double>(more), 200.0 * static_cast<double>(c.slot), 20.0);
  }
}

TEST(SoundLength, TheVoiceFileSaysHowLongItsSoundIsAtItsFirstBlocksRate) {
  // Every byte after the header at the first block's rate: one level code a sample
  // unpacked, two a byte packed; nothing to say of a file that does not open with a
  // voice data block.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::optional<double> seconds;
  };
  // 8000 samples at tc 131 (8000 a second), as many packed (two codes a byte); the
  // header's offset past 26 moves the first block.
  std::vector<uint8_t> moved = VocBytes(0x010A, 0x1129, 30).raw({0, 0, 0, 0}).voice(131, 0, 8000).terminator().bytes;
  const Case cases[] = {
      {"unpacked", VocBytes().voice(131, 0, 8000).terminator().bytes, 1.0},
      {"halved", VocBytes().voice(131, 1, 8000).terminator().bytes, 2.0},
      {"moved header", moved, 1.0},
      {"two blocks", VocBytes().voice(131, 0, 4000).voice(6, 0, 3998).terminator().bytes, 1.0},
      {"header only", VocBytes().bytes, std::nullopt},
      {"text first", VocBytes().text("hello").voice(131, 0, 8000).terminator().bytes, std::nullopt},
      {"silence first", VocBytes().silence(8000, 131).voice(131, 0, 8000).terminator().bytes, std::nullopt},
      {"not a voice file", std::vector<uint8_t>(100, 'x'), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  const std::string path = (std::filesystem::temp_directory_path() / ("sound-length-" + std::to_string(getpid()))).string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    program_test::write_file(path, c.bytes);
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::optional<double> seconds = TAPESCAN::expected_sound_seconds(fd);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0);  // where the reader starts
    ::close(fd);
    ASSERT_EQ(seconds.has_value(), c.seconds.has_value());
    if (seconds) {
      EXPECT_NEAR(*seconds, *c.seconds, 0.001);
    }
  }
  std::filesystem::remove(path);
  // A FIFO is not read at all: what the reader will read stays in it.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(TAPESCAN::expected_sound_seconds(fd).has_value());
  ::close(fd);
  std::filesystem::remove(path);
}

}  // namespace
