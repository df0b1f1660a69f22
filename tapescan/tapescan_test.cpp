// The lister in process, over the scripted DOS and a virtual PC that discards its sound.
#include "tapescan/tapescan.h"

#include <gtest/gtest.h>

#include "platform/pc/installed_pc.h"
#include "dos/text_io.h"
#include "platform/dos/fake_dos.h"
#include "platform/sound/silent_sinks.h"
#include "tapescan/startup.h"
#include "tests/support/voc_bytes.h"

namespace {

using platform::dos_fn::kClose;
using voc_test::VocBytes;

struct Lister : ::testing::Test {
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

TEST_F(Lister, SoundBlocksArePlayedAtTheirRate) {
  dos.add_file("S.VOC", VocBytes().voice(131, 0, 9).terminator().bytes);
  dos.tail = "S.VOC";
  const uint64_t start = pc.now();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(dos.output, "\r\nsound  9@ 8000 UNPACKED\r\n");
  // Nine samples become four bytes of level codes: eight slots of 149 counts.
  EXPECT_GE(pc.now() - start, 8u * 149u);
}

}  // namespace
