#include "platform/pc/virtual_pc.h"

#include <gtest/gtest.h>

#include "platform/pc/installed_pc.h"
#include "platform/runtime/errors.h"
#include "platform/sound/silent_sinks.h"

namespace platform {
namespace {

using timing::kCountsPerTick;
using timing::kTicksPerDay;

uint16_t latch_and_read(VirtualPc& pc) {
  pc.out(port::kTimerControl, 0x00);
  const uint8_t low = pc.in(port::kTimer0);
  const uint8_t high = pc.in(port::kTimer0);
  return static_cast<uint16_t>(low | high << 8);
}

TEST(VirtualPc, SpeakerPortStartsWithTheSpeakerBitClearAndReadsBackWhatWasWritten) {
  VirtualPc pc(make_discard_sink());
  EXPECT_EQ(pc.in(port::kSpeaker), kPort61AtStart);
  EXPECT_EQ(kPort61AtStart & 2, 0);
  EXPECT_FALSE(pc.speaker_on());
  pc.out(port::kSpeaker, 0x4E);
  EXPECT_TRUE(pc.speaker_on());
  EXPECT_EQ(pc.in(port::kSpeaker), 0x4E);
  pc.out(port::kSpeaker, 0xFD);  // every bit but the speaker's
  EXPECT_FALSE(pc.speaker_on());
}

TEST(VirtualPc, EveryBusAccessAndDosCallCostsItsFixedTime) {
  VirtualPc pc(make_discard_sink());
  const uint64_t t0 = pc.now();
  pc.out(port::kSpeaker, 0);
  pc.in(port::kSpeaker);
  pc.bios_word(bios::kTickLow);
  pc.io_delay();
  EXPECT_EQ(pc.now() - t0, 2 * timing::kPortAccess + timing::kBiosWord + timing::kIoDelay);
  pc.hold_interrupts();
  pc.restore_interrupts(true);
  EXPECT_EQ(pc.now() - t0, 2 * timing::kPortAccess + timing::kBiosWord + timing::kIoDelay);
  pc.charge_dos_call();
  EXPECT_EQ(pc.now() - t0, 2 * timing::kPortAccess + timing::kBiosWord + timing::kIoDelay + timing::kDosCall);
}

TEST(VirtualPc, ChannelZeroRunsAsTheBiosLeftItThenAsProgrammed) {
  StartTime start;
  start.ticks = 100;
  start.tick_phase = 1000;
  VirtualPc pc(make_discard_sink(), start);
  // The latch takes the count at its own access: 65536 - 1000 counts gone at time 0.
  EXPECT_EQ(latch_and_read(pc), 65536 - 1000);
  EXPECT_EQ(pc.bios_word(bios::kTickLow), 100);
  // Unlatched reads give the running count, low byte first.
  pc.advance(0x1234 - pc.now());
  const uint8_t low = pc.in(port::kTimer0);
  const uint8_t high = pc.in(port::kTimer0);
  EXPECT_EQ(low, (65536 - 1000 - 0x1234) & 0xFF);
  EXPECT_EQ(high, ((65536 - 1000 - 0x1235) >> 8) & 0xFF);

  // Programming: mode 2, reload 65536, taking effect on the clock after the last byte.
  pc.out(port::kTimerControl, 0x34);
  pc.out(port::kTimer0, 0x00);
  pc.out(port::kTimer0, 0x00);
  EXPECT_EQ(latch_and_read(pc), 0);       // 65536 reads as 0, one clock after loading
  EXPECT_EQ(latch_and_read(pc), 65533);   // falls by one per input clock
  // The latch holds its value until both bytes are read, whatever time passes.
  pc.out(port::kTimerControl, 0x00);
  pc.advance(5000);
  pc.out(port::kTimerControl, 0x00);  // a second latch is ignored while one is held
  const uint8_t l2 = pc.in(port::kTimer0);
  const uint8_t h2 = pc.in(port::kTimer0);
  EXPECT_EQ(l2 | h2 << 8, 65530);
  // A smaller reload wraps sooner.
  pc.out(port::kTimerControl, 0x34);
  pc.out(port::kTimer0, 100);
  pc.out(port::kTimer0, 0);
  pc.advance(150);
  EXPECT_EQ(latch_and_read(pc), 100 - (150 + timing::kTickInterrupt) % 100);  // one wrap, one handler
}

TEST(VirtualPc, EachWrapOfChannelZeroIsABiosTickAndHeldInterruptsDelayIt) {
  StartTime start;
  start.ticks = 0x1FFFF;  // the high word changes with the next tick
  start.tick_phase = 65536 - 10;
  VirtualPc pc(make_discard_sink(), start);
  pc.advance(9);
  EXPECT_EQ(pc.ticks(), 0x1FFFFu);
  pc.advance(1);
  EXPECT_EQ(pc.ticks(), 0x20000u);
  EXPECT_EQ(pc.bios_word(bios::kTickLow), 0);
  EXPECT_EQ(pc.bios_word(bios::kTickHigh), 2);
  // The handler's time is charged to the program.
  EXPECT_EQ(pc.now(), 10 + timing::kTickInterrupt + 2 * timing::kBiosWord);

  // With interrupts held off the wrap waits; restoring "off" does not deliver it.
  const bool was = pc.hold_interrupts();
  EXPECT_TRUE(was);
  pc.advance(kCountsPerTick);
  EXPECT_EQ(pc.ticks(), 0x20000u);
  pc.restore_interrupts(false);
  EXPECT_EQ(pc.ticks(), 0x20000u);
  pc.restore_interrupts(was);
  EXPECT_EQ(pc.ticks(), 0x20001u);
}

TEST(VirtualPc, TheBiosMidnightRollOverAdvancesTheDate) {
  struct Case {
    DosDate before, after;
  };
  const Case cases[] = {
      {{1995, 6, 14, 3}, {1995, 6, 15, 4}},
      {{1996, 2, 28, 3}, {1996, 2, 29, 4}},
      {{1995, 2, 28, 2}, {1995, 3, 1, 3}},
      {{2000, 2, 28, 1}, {2000, 2, 29, 2}},
      {{1900, 2, 28, 3}, {1900, 3, 1, 4}},
      {{1999, 12, 31, 5}, {2000, 1, 1, 6}},
      {{1994, 4, 30, 6}, {1994, 5, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before.year << "-" << int{c.before.month} << "-" << int{c.before.day});
    VirtualPc pc(make_discard_sink(), StartTime::before_midnight(c.before, 2 * kCountsPerTick));
    EXPECT_EQ(pc.ticks(), kTicksPerDay - 2);
    pc.advance(kCountsPerTick);
    EXPECT_EQ(pc.ticks(), kTicksPerDay - 1);
    EXPECT_EQ(pc.date().day, c.before.day);
    pc.advance(kCountsPerTick);
    EXPECT_EQ(pc.ticks(), 0u);
    const DosDate d = pc.date();
    EXPECT_EQ(d.year, c.after.year);
    EXPECT_EQ(d.month, c.after.month);
    EXPECT_EQ(d.day, c.after.day);
    EXPECT_EQ(d.weekday, c.after.weekday);
  }
}

TEST(VirtualPc, StartTimesCutAtTheEndOfTheBiosDay) {
  const StartTime t = StartTime::after_midnight({}, 3 * kCountsPerTick + 7);
  EXPECT_EQ(t.ticks, 3u);
  EXPECT_EQ(t.tick_phase, 7);
  const StartTime late = StartTime::after_midnight({}, uint64_t{86400} * timing::kPitHz);
  EXPECT_EQ(late.ticks, kTicksPerDay - 1);
  EXPECT_EQ(late.tick_phase, 65535);
  const StartTime now = StartTime::from_host_clock();
  EXPECT_LT(now.ticks, kTicksPerDay);
  EXPECT_GE(now.date.year, 2020);
}

TEST(VirtualPc, TheInstalledPcIsReachedByPcAndAMissingOneIsAProgramError) {
  EXPECT_THROW(pc(), PROGRAM_ERROR);
  VirtualPc machine(make_discard_sink());
  {
    ScopedPc use(machine);
    EXPECT_EQ(&pc(), &machine);
  }
  EXPECT_THROW(pc(), PROGRAM_ERROR);
}

}  // namespace
}  // namespace platform
