// The PC's devices, each on its own, with time given by the test.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pc/bios_data_area.h"
#include "platform/pc/interrupt_flag.h"
#include "platform/pc/speaker_port.h"
#include "platform/pc/timer_channel0.h"

namespace platform {
namespace {

uint16_t read_word(TimerChannel0& t, uint64_t now) {
  const uint8_t low = t.read(now);
  return static_cast<uint16_t>(low | t.read(now) << 8);
}

TEST(TimerChannel0, CountsDownFrom65536OncePerClockAndWrapsAtTheEndOfEachPeriod) {
  struct Case {
    uint16_t phase;
    uint64_t now;
    uint16_t count;
  };
  const Case cases[] = {
      {0, 0, 0}, {0, 1, 65535}, {0, 65535, 1}, {0, 65536, 0}, {0, 65537, 65535},
      {1000, 0, 64536}, {1000, 64536, 0}, {1000, 64537, 65535},
  };
  for (const Case& c : cases) {
    TimerChannel0 t(c.phase);
    EXPECT_EQ(t.count(c.now), c.count) << c.phase << " @ " << c.now;
    EXPECT_EQ(t.next_wrap(), 65536u - c.phase);
  }
  TimerChannel0 t(1000);
  t.wrapped();
  EXPECT_EQ(t.next_wrap(), 2 * 65536u - 1000);
}

TEST(TimerChannel0, ALatchedCountHoldsUntilBothBytesAreReadAndASecondLatchIsIgnored) {
  TimerChannel0 t;
  t.latch(0x1234);
  EXPECT_TRUE(t.reads_latched_word());
  t.latch(0x2000);  // ignored: the first is still held
  EXPECT_EQ(t.read_latched_word(), static_cast<uint8_t>(-0x1234));
  EXPECT_TRUE(t.reads_latched_word()) << "the high byte is still to come";
  EXPECT_EQ(t.read_latched_word(), static_cast<uint8_t>(static_cast<uint16_t>(-0x1234) >> 8));
  EXPECT_FALSE(t.reads_latched_word());
  // Unlatched, each read sees the running count.
  EXPECT_EQ(read_word(t, 0x3000), static_cast<uint16_t>(-0x3000));
  // The general read path gives the same latched word.
  t.latch(0x10);
  EXPECT_EQ(read_word(t, 0x5000), static_cast<uint16_t>(-0x10));
  // A latch that comes with a word half read: the next read is the latched high byte,
  // which ends the latch, and the word after it starts with the low byte again.
  EXPECT_EQ(t.read(0x6000), 0x00) << "the running low byte";
  t.latch(0x0102);
  EXPECT_TRUE(t.reads_latched_word());
  EXPECT_EQ(t.read(0x7000), 0xFE);
  EXPECT_FALSE(t.reads_latched_word());
  t.latch(0x0304);
  EXPECT_TRUE(t.reads_latched_word()) << "a new latch is taken";
  EXPECT_EQ(read_word(t, 0x7000), static_cast<uint16_t>(-0x0304));
  EXPECT_EQ(read_word(t, 0x7000), static_cast<uint16_t>(-0x7000));
  // A control word for the channel drops a latched word.
  t.latch(0x20);
  t.control(0x34, 0x7000);
  EXPECT_FALSE(t.reads_latched_word());
}

TEST(TimerChannel0, ANewCountStartsAPeriodOnTheClockAfterItsLastByte) {
  TimerChannel0 t;
  t.control(0x34, 500);  // low then high byte, mode 2
  EXPECT_FALSE(t.write(100, 500)) << "the low byte alone is not a count";
  EXPECT_TRUE(t.write(0, 501));
  EXPECT_EQ(t.reload(), 100u);
  EXPECT_EQ(t.next_wrap(), 602u);
  EXPECT_EQ(t.count(501), 100) << "not yet loaded";
  EXPECT_EQ(t.count(502), 100);
  EXPECT_EQ(t.count(601), 1);
  EXPECT_EQ(t.count(602), 100) << "reloaded";
  // A written 0 is 65536.
  t.control(0x34, 700);
  t.write(0, 700);
  t.write(0, 700);
  EXPECT_EQ(t.reload(), 65536u);
  // The latched count follows the same periods: on the clock after the last byte
  // (not yet loaded), at the load, and on in the period.
  struct Latch {
    uint8_t low, high;  // the new count's bytes, written at 1000
    uint64_t now;
    uint16_t count;
  };
  const Latch latches[] = {
      {100, 0, 1000, 100}, {100, 0, 1001, 100}, {100, 0, 1002, 99}, {100, 0, 1101, 100},
      {0, 0, 1000, 0}, {0, 0, 1001, 0}, {0, 0, 1002, 65535}, {0, 0, 1001 + 65536, 0},
      {0, 0x80, 1001, 0x8000}, {0, 0x80, 1002, 0x7FFF},
  };
  for (const Latch& c : latches) {
    TimerChannel0 n;
    n.control(0x34, 1000);
    n.write(c.low, 1000);
    n.write(c.high, 1000);
    n.latch(c.now);
    ASSERT_TRUE(n.reads_latched_word());
    const uint8_t low = n.read_latched_word();
    EXPECT_EQ(low | n.read_latched_word() << 8, c.count) << +c.low << "," << +c.high << " @ " << c.now;
  }
}

TEST(TimerChannel0, LowOnlyAndHighOnlyAccessModes) {
  TimerChannel0 t;
  t.control(0x14, 0);  // low byte only
  EXPECT_TRUE(t.write(50, 0));
  EXPECT_EQ(t.reload(), 50u);
  EXPECT_EQ(t.read(11), 40);
  EXPECT_EQ(t.read(11), 40) << "every read is the low byte";
  t.control(0x24, 100);  // high byte only
  EXPECT_TRUE(t.write(2, 100));
  EXPECT_EQ(t.reload(), 512u);
  EXPECT_EQ(t.read(101 + 256), 1);
  // A latch in a one-byte mode holds for one read, and a second latch meanwhile is
  // ignored; then the reads follow the count again.
  t.latch(101 + 3 * 256);  // count 256: high byte 1
  t.latch(101 + 4 * 256);
  EXPECT_FALSE(t.reads_latched_word());
  EXPECT_EQ(t.read(101 + 5 * 256), 1);
  EXPECT_EQ(t.read(101 + 5 * 256 + 100), 0) << "the running count, 156";
  t.control(0x14, 2000);
  t.write(50, 2000);
  t.latch(2001 + 5);  // count 45
  EXPECT_EQ(t.read(2001 + 20), 45);
  EXPECT_EQ(t.read(2001 + 20), 30);
}

TEST(SpeakerPort, ReadsBackWhatWasWrittenAndTheSpeakerFollowsBitOneAlone) {
  SpeakerPort p;
  EXPECT_EQ(p.read(), kPort61AtStart);
  EXPECT_FALSE(p.on());
  const struct {
    uint8_t value;
    bool on;
  } cases[] = {{0x4E, true}, {0xFD, false}, {0x02, true}, {0x00, false}};
  int64_t t = 0;
  for (const auto& c : cases) {
    p.write(c.value, t += 10);
    EXPECT_EQ(p.read(), c.value);
    EXPECT_EQ(p.on(), c.on) << int{c.value};
  }
}

// The times of the edges a port holds, or of those it handed over.
std::vector<int64_t> times(const SpeakerPort& p) {
  std::vector<int64_t> t;
  for (size_t i = 0; i < p.edge_count(); ++i) t.push_back(p.edge_at(i));
  return t;
}
std::vector<int64_t> times(const EdgeBuffer& edges) {
  std::vector<int64_t> t;
  for (size_t i = 0; i < edges.count; ++i) t.push_back(edges.base + edges.at[i]);
  return t;
}

TEST(SpeakerPort, TheRecordKeepsOnlyTheEdgesAndHandsThemOver) {
  SpeakerPort p;
  EXPECT_EQ(p.edge_count(), 0u) << "off since long ago";
  p.write(0x4E, 100);
  p.write(0x4E, 150);  // no change: nothing recorded
  p.write(0x4C, 200);
  // Eleven bytes 7 units apart from 1000: on at 1000, off at 1007, on 1014-1027, ...
  const uint8_t bytes[11] = {0x02, 0, 0x02, 0x02, 0, 0, 0x02, 0, 0x02, 0x02, 0};
  p.write_string(bytes, 11, 1000, 7);
  EXPECT_FALSE(p.on()) << "the port holds the last byte";
  EXPECT_EQ(p.read(), 0);
  // Sixteen bytes: the most a string takes in two words; the first changes at once.
  const uint8_t row[16] = {0x02, 0x02, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02};
  p.write_string(row, 16, 2000, 10);
  // A string that changes at every byte after its first (the speaker is on before it).
  uint8_t every[9];
  for (int i = 0; i < 9; ++i) every[i] = i % 2 ? 0x00 : 0x02;
  p.write_string(every, 9, 3000, 1);
  p.rest_from(4000);  // on after `every`: it goes off
  p.rest_from(4100);  // and stays off
  const std::vector<int64_t> want = {100,  200,  1000, 1007, 1014, 1028, 1042, 1049, 1056,
                                     1070, 2000, 2030, 2150, 3001, 3002, 3003, 3004, 3005,
                                     3006, 3007, 3008, 4000};
  ASSERT_EQ(p.edge_count(), want.size());
  EXPECT_EQ(times(p), want);
  // The edges go over whole, with the time they count from; the port goes on with the
  // buffer handed in (here none), counting from the time it is given.
  EdgeBuffer handed;
  p.hand_over(handed, 4500);
  EXPECT_EQ(times(handed), want);
  EXPECT_EQ(p.edge_count(), 0u);
  p.write(0x02, 5000);
  p.write(0x00, 5001);
  EXPECT_EQ(times(p), (std::vector<int64_t>{5000, 5001}));
  // Handed back, the buffer serves the port again, and what it held is gone.
  const uint32_t* room = handed.at.get();
  EdgeBuffer second;
  p.hand_over(second, 5500);
  EXPECT_EQ(second.at[0], 500u) << "counted from the hand-over";
  EXPECT_EQ(second.base, 4500);
  EXPECT_FALSE(p.on());
  p.write(0x02, 6000);
  p.hand_over(handed, 7000);
  EXPECT_EQ(times(handed), (std::vector<int64_t>{6000}));
  p.hand_over(second, 7000);
  EXPECT_EQ(second.at.get(), room);
  EXPECT_EQ(second.count, 0u);
  // Counted from 7000, an edge 4e9 units later keeps its time: as far apart as 32 bits
  // count, and farther than any hand-over spans.
  p.write(0x00, 7000 + 4'000'000'000);
  EXPECT_EQ(times(p), (std::vector<int64_t>{7000 + 4'000'000'000}));
}

// Edges made elsewhere (a segment's machine) come in after those recorded, counted
// from the record's base or from a later time, stored past the cache or not: any
// number of them, from any entry (four at a time past the cache once an entry is on
// a 16-byte boundary, the rest one by one).
TEST(SpeakerPort, EdgesMadeElsewhereFollowThoseRecordedWhereverTheyStart) {
  for (const bool past_cache : {true, false}) {
    for (const int64_t from : {int64_t{1000}, int64_t{1000 + 70'000}}) {
      for (int before = 0; before < 4; ++before) {
        for (const size_t n : {0u, 1u, 3u, 4u, 5u, 8u, 11u, 33u}) {
          SpeakerPort p;
          p.store_past_cache(past_cache);
          EdgeBuffer handed;
          p.hand_over(handed, 1000);
          std::vector<int64_t> want;
          for (int i = 0; i < before; ++i) {
            p.write(i % 2 ? 0x00 : 0x02, 1100 + i);
            want.push_back(1100 + i);
          }
          std::vector<uint32_t> made(n);
          for (size_t i = 0; i < n; ++i) {
            made[i] = static_cast<uint32_t>(200 + 3 * i);
            want.push_back(from + 200 + 3 * static_cast<int64_t>(i));
          }
          p.push_edges(made.data(), n, from);
          EXPECT_EQ(times(p), want) << "past the cache " << past_cache << ", from " << from << ", after " << before
                                    << ", " << n << " edges";
          EXPECT_EQ(p.on(), (before + n) % 2 == 1);
        }
      }
    }
  }
}

TEST(SpeakerPort, ARecordOfManyEdgesGrowsWithoutLosingAny) {
  SpeakerPort p;
  const uint8_t row[15] = {0x02, 0, 0x02, 0, 0x02, 0, 0x02, 0, 0x02, 0, 0x02, 0, 0x02, 0, 0x02};
  int64_t at = 0;
  for (int i = 0; i < 2000; ++i, at += 100) p.write_string(row, 15, at, 3);
  ASSERT_EQ(p.edge_count(), 2000u * 15 - 1999);  // each row after the first starts on, as the last left it
  EXPECT_EQ(p.edge_at(0), 0);
  EXPECT_EQ(p.edge_at(p.edge_count() - 1), 1999 * 100 + 14 * 3);
}

TEST(BiosDataArea, TheTickCountInTwoWordsRollsOverAtMidnightToTheNextDay) {
  struct Case {
    DosDate before, after;
  };
  const Case cases[] = {
      {{2026, 12, 31, 4}, {2027, 1, 1, 5}},
      {{2024, 2, 28, 3}, {2024, 2, 29, 4}},
      {{2023, 2, 28, 2}, {2023, 3, 1, 3}},
      {{2000, 2, 28, 1}, {2000, 2, 29, 2}},
      {{1900, 2, 28, 3}, {1900, 3, 1, 4}},
      {{2026, 4, 30, 4}, {2026, 5, 1, 5}},
  };
  for (const Case& c : cases) {
    StartTime start;
    start.date = c.before;
    start.ticks = timing::kTicksPerDay - 1;
    BiosDataArea bios(start);
    EXPECT_EQ(bios.word(bios::kTickLow), static_cast<uint16_t>(timing::kTicksPerDay - 1));
    EXPECT_EQ(bios.word(bios::kTickHigh), (timing::kTicksPerDay - 1) >> 16);
    EXPECT_EQ(bios.word(0x0010), 0) << "other words read 0";
    bios.tick();
    EXPECT_EQ(bios.ticks(), 0u);
    const DosDate d = bios.date();
    EXPECT_EQ(d.year, c.after.year);
    EXPECT_EQ(d.month, c.after.month);
    EXPECT_EQ(d.day, c.after.day);
    EXPECT_EQ(d.weekday, c.after.weekday);
  }
  StartTime late;
  late.ticks = timing::kTicksPerDay + 5;
  EXPECT_EQ(BiosDataArea(late).ticks(), timing::kTicksPerDay - 1) << "a start beyond the day is cut to its last tick";
}

TEST(BiosDataArea, TheFixedStartIsTheSameMomentEveryTime) {
  const StartTime a = StartTime::fixed(), b = StartTime::fixed();
  EXPECT_EQ(a.ticks, 0u);
  EXPECT_EQ(a.tick_phase, 65536 - 1193);
  EXPECT_EQ(a.date.year, 1990);
  EXPECT_EQ(a.date.weekday, 1) << "1 January 1990 was a Monday";
  EXPECT_EQ(a.tick_phase, b.tick_phase);
}

TEST(InterruptFlag, ARequestWhileHeldOffWaitsForTheRestoreThatSetsTheFlag) {
  InterruptFlag f;
  EXPECT_TRUE(f.request()) << "delivered at once while the flag is set";
  const bool outer = f.hold();
  EXPECT_TRUE(outer);
  const bool inner = f.hold();  // nested hold-off
  EXPECT_FALSE(inner);
  EXPECT_FALSE(f.request());
  EXPECT_FALSE(f.request()) << "a second request is the same one";
  EXPECT_TRUE(f.pending());
  EXPECT_FALSE(f.restore(inner)) << "restoring a clear flag never sets it";
  EXPECT_FALSE(f.on());
  EXPECT_TRUE(f.restore(outer)) << "now the waiting request is delivered";
  f.delivered();
  EXPECT_FALSE(f.pending());
  EXPECT_FALSE(f.restore(true)) << "once";
}

}  // namespace
}  // namespace platform
