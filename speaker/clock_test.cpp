#include "speaker/clock.h"

#include <gtest/gtest.h>

#include "platform/dos/fake_dos.h"
#include "tests/support/recording_pc.h"

namespace CLOCK {
namespace {

using platform::RecordingPc;
using Kind = RecordingPc::Kind;

TEST(Clock, TheTickCountIsScaledSoThatTheBiosDayIsTheClocksDay) {
  struct Case {
    uint32_t ticks;
    uint8_t high;
    int32_t units;
  };
  const Case cases[] = {
      {0, 255, 0},
      {0, 0, 224},                   // the most of one tick: 255 * 225 div 256
      {1, 255, 224},                 // 353,894,400 / 1,573,040 = 224.97...
      {2, 255, 449},
      {786520, 255, 353894400 / 2},  // noon
      {0x1800AF, 255, 353894175},
      {0x1800AF, 0, 353894399},      // the last reading of the day, one unit short
  };
  for (const Case& c : cases) EXPECT_EQ(TIME_OF_DAY(c.ticks, c.high), c.units) << c.ticks << "/" << int{c.high};
  // Within the whole day the readings never go backwards from one tick to the next.
  for (uint32_t t = 0; t + 1 < TICKS_PER_DAY; ++t) {
    ASSERT_LE(TIME_OF_DAY(t, 0), TIME_OF_DAY(t + 1, 255)) << t;
  }
}

TEST(Clock, AddingCarriesIntoTheNextDayAndYear) {
  struct Case {
    TIME from;
    int32_t span;
    TIME to;
  };
  constexpr int32_t D = UNITS_PER_DAY;
  const Case cases[] = {
      {{1995, 100, 1000}, 0, {1995, 100, 1000}},
      {{1995, 100, D - 10}, 9, {1995, 100, D - 1}},
      {{1995, 100, D - 10}, 10, {1995, 101, 0}},
      {{1995, 365, D - 1}, 1, {1996, 1, 0}},
      {{1996, 365, D - 1}, 1, {1996, 366, 0}},  // divisible by 4: 366 days
      {{1996, 366, D - 1}, 1, {1997, 1, 0}},
      {{1995, 364, 5}, 2 * D + 7, {1996, 1, 12}},
      {{1995, 1, 5}, -6, {1994, 365, D - 1}},
      {{1995, 10, 0}, 2147483647, {1995, 16, 2147483647 - 6 * D}},
  };
  for (const Case& c : cases) {
    const TIME got = ADD(c.from, VOC_DATA::TIME_SPAN{c.span});
    EXPECT_EQ(got, c.to) << c.from.YEAR << "/" << c.from.DAY << "/" << c.from.TIME_OF_DAY << " + " << c.span
                         << " = " << got.YEAR << "/" << got.DAY << "/" << got.TIME_OF_DAY;
  }
}

TEST(Clock, EarlierComparesYearThenDayThenTimeAndIsStrict) {
  struct Case {
    TIME a, b;
    bool earlier;
  };
  const Case cases[] = {
      {{1995, 10, 5}, {1995, 10, 6}, true},   {{1995, 10, 6}, {1995, 10, 5}, false},
      {{1995, 10, 5}, {1995, 10, 5}, false},  {{1995, 9, 900}, {1995, 10, 5}, true},
      {{1995, 11, 0}, {1995, 10, 5}, false},  {{1994, 365, 9}, {1995, 1, 0}, true},
      {{1996, 1, 0}, {1995, 366, 9}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(EARLIER(c.a, c.b), c.earlier) << c.a.DAY << "/" << c.a.TIME_OF_DAY;
}

TEST(Clock, DayOfYearCountsFromTheDosDate) {
  EXPECT_EQ(DAY_OF_YEAR({1995, 1, 1, 0}), 1);
  EXPECT_EQ(DAY_OF_YEAR({1995, 3, 1, 0}), 60);
  EXPECT_EQ(DAY_OF_YEAR({1996, 3, 1, 0}), 61);
  EXPECT_EQ(DAY_OF_YEAR({1995, 12, 31, 0}), 365);
  EXPECT_EQ(DAY_OF_YEAR({1996, 12, 31, 0}), 366);
}

struct ClockOnPc : testing::Test {
  explicit ClockOnPc(platform::StartTime start = {}) : hw(start), use(dos) { INITIALIZE(); }
  RecordingPc hw;
  platform::FakeDos dos;
  platform::ScopedDos use;
};

TEST_F(ClockOnPc, AReadingIsTheTickCountPlusThePartOfTheTickGone) {
  dos.date = {1995, 3, 1, 3};
  hw.pc.out(0x43, 0x34);  // as the timer preparation leaves channel 0
  hw.pc.out(0x40, 0);
  hw.pc.out(0x40, 0);
  hw.pc.advance(3 * 65536 + 0x8000 - 5);
  const uint32_t ticks = hw.pc.ticks();
  hw.log.clear();
  const TIME t = CURRENT_TIME(hw);
  EXPECT_EQ(t.YEAR, 1995);
  EXPECT_EQ(t.DAY, 60);
  // The latch comes 3 bus accesses after the reading started.
  const uint64_t latch = hw.log[3].time;
  ASSERT_EQ(hw.log[3].kind, Kind::kOut);
  const uint16_t count = static_cast<uint16_t>(65536 - (latch - 3) % 65536);
  EXPECT_EQ(t.TIME_OF_DAY, TIME_OF_DAY(ticks, static_cast<uint8_t>(count >> 8)));
  // The latch and both count reads lie inside one interrupt hold-off.
  EXPECT_EQ(hw.log[2].kind, Kind::kHold);
  EXPECT_EQ(hw.log[8].kind, Kind::kRestore);
}

struct ClockNearAnHour : ClockOnPc {
  ClockNearAnHour() : ClockOnPc({{1995, 1, 1, 0}, 0xFFFE, 0}) {}
};

TEST_F(ClockNearAnHour, TheDateIsAskedForOnlyWhenTheHighTickWordChanges) {
  CURRENT_TIME(hw);
  CURRENT_TIME(hw);
  EXPECT_EQ(dos.calls_of(platform::dos_fn::kGetDate).size(), 1u);
  hw.pc.advance(65536);  // ticks 0xFFFF: the high word is still 0
  CURRENT_TIME(hw);
  EXPECT_EQ(dos.calls_of(platform::dos_fn::kGetDate).size(), 1u);
  hw.pc.advance(65536);  // ticks 0x10000
  dos.date = {1995, 1, 2, 1};
  const TIME t = CURRENT_TIME(hw);
  EXPECT_EQ(dos.calls_of(platform::dos_fn::kGetDate).size(), 2u);
  EXPECT_EQ(t.DAY, 2);
}

TEST_F(ClockOnPc, AReadingThatATickCrossesIsRepeated) {
  hw.pc.out(0x43, 0x34);
  hw.pc.out(0x40, 0);
  hw.pc.out(0x40, 0);
  CURRENT_TIME(hw);  // the date is known from here on
  hw.log.clear();
  // A tick comes between the count reads and the second look at the low word
  // (bus access 5 of this reading; the first reading made accesses 0 to 5).
  hw.stall_before(6 + 5, 65536);
  const uint32_t before = hw.pc.ticks();
  const TIME t = CURRENT_TIME(hw);
  int low_reads = 0;
  for (const auto& a : hw.log) low_reads += a.kind == Kind::kBiosWord && a.where == 0x6C;
  EXPECT_EQ(low_reads, 4);  // two readings
  EXPECT_EQ(hw.pc.ticks(), before + 1);
  EXPECT_GE(t.TIME_OF_DAY, TIME_OF_DAY(before + 1, 255));
  EXPECT_LT(t.TIME_OF_DAY, TIME_OF_DAY(before + 2, 255));
}

}  // namespace
}  // namespace CLOCK
