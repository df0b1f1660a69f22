#include "speaker/pc_sound.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/recording_pc.h"

namespace PC_SOUND {
namespace {

using platform::RecordingPc;
using Kind = RecordingPc::Kind;
using Access = RecordingPc::Access;

// A RecordingPc whose port 0x61 holds `port61` when PC_SOUND initialises.
struct Driver {
  explicit Driver(uint8_t port61 = 0x4C) {
    hw.pc.out(0x61, port61);
    INITIALIZE(hw);
    hw.log.clear();
  }
  RecordingPc hw;
};

TEST(PcSound, LevelTableRowsFollowThePatternsOnTheSavedPortValue) {
  struct Case {
    int code;
    std::vector<int> on_slots;
  };
  const Case cases[] = {
      {0, {0, 1, 2, 3, 4, 5, 6, 15}},
      {7, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15}},
      {8, {0, 1, 2, 3, 4, 5, 6}},
      {15, {}},
  };
  // Every bit but bit 1 keeps the value found at initialisation, whether bit 1 was
  // set or clear then.
  for (uint8_t saved : {uint8_t{0x4C}, uint8_t{0xB3}}) {
    Driver d(saved);
    EXPECT_EQ(STATE.SAVED_PORT, saved);
    EXPECT_EQ(STATE.PERIOD, 149);
    for (const Case& c : cases) {
      for (int j = 0; j < 16; ++j) {
        const bool on = std::find(c.on_slots.begin(), c.on_slots.end(), j) != c.on_slots.end();
        EXPECT_EQ(STATE.LEVEL_TABLE[c.code][j], (saved & ~2) | (on ? 2 : 0))
            << "saved " << int{saved} << " row " << c.code << " byte " << j;
      }
    }
    // Each row's on-writes are its level: code L - 8 for L = 8..15, 15 - L for L = 0..7.
    for (int code = 0; code < 16; ++code) {
      int on = 0;
      for (int j = 0; j < 16; ++j) on += (STATE.LEVEL_TABLE[code][j] >> 1) & 1;
      EXPECT_EQ(on, code < 8 ? code + 8 : 15 - code) << "row " << code;
    }
  }
}

TEST(PcSound, SetRateDividesTheTimerClockDroppingTheRemainder) {
  const std::pair<uint16_t, uint16_t> cases[] = {
      {8000, 149}, {3906, 305}, {10000, 119}, {20000, 59}, {32258, 36}, {32767, 36}, {19, 62798}, {65535, 18},
  };
  for (auto [rate, period] : cases) {
    SET_RATE(rate);
    EXPECT_EQ(STATE.PERIOD, period) << rate;
  }
  // Below 19 the quotient has no 16 bits: the division overflows.
  for (uint16_t rate : {uint16_t{18}, uint16_t{0}}) {
    STATE.PERIOD = 7;
    EXPECT_THROW(SET_RATE(rate), NUMERIC_ERROR) << rate;
    EXPECT_EQ(STATE.PERIOD, 7);
  }
}

TEST(PcSound, PrepareTimerWaitsForATickThenProgramsChannelZeroInModeTwo) {
  platform::StartTime start;
  start.tick_phase = 65536 - 40;  // the next tick comes after 40 counts
  RecordingPc hw(start);
  PREPARE_TIMER(hw);
  ASSERT_GE(hw.log.size(), 4u);
  const size_t n = hw.log.size();
  for (size_t i = 0; i + 3 < n; ++i) EXPECT_EQ(hw.log[i].kind, Kind::kBiosWord) << i;
  EXPECT_EQ(hw.log[n - 4].value, 1);  // the read that saw the tick
  EXPECT_EQ(hw.log[n - 5].value, 0);
  EXPECT_EQ(hw.log[n - 3], (Access{Kind::kOut, 0x43, 0x34}));
  EXPECT_EQ(hw.log[n - 2], (Access{Kind::kOut, 0x40, 0x00}));
  EXPECT_EQ(hw.log[n - 1], (Access{Kind::kOut, 0x40, 0x00}));
}

// The accesses of READ_TIMER, and of one HOLD_LEVEL cycle of `code` whose latch
// reads `count`.
void read_timer(std::vector<Access>& v, uint16_t count) {
  v.push_back({Kind::kHold, 0, 1});
  v.push_back({Kind::kOut, 0x43, 0x00});
  v.push_back({Kind::kDelay, 0, 0});
  v.push_back({Kind::kIn, 0x40, static_cast<uint16_t>(count & 0xFF)});
  v.push_back({Kind::kDelay, 0, 0});
  v.push_back({Kind::kIn, 0x40, static_cast<uint16_t>(count >> 8)});
  v.push_back({Kind::kRestore, 0, 1});
}
void cycle(std::vector<Access>& v, int code, uint16_t count) {
  for (int j = 0; j < 15; ++j) v.push_back({Kind::kOut, 0x61, STATE.LEVEL_TABLE[code][j]});
  v.push_back({Kind::kHold, 0, 1});
  v.push_back({Kind::kOut, 0x43, 0x00});
  v.push_back({Kind::kOut, 0x61, STATE.LEVEL_TABLE[code][15]});
  v.push_back({Kind::kIn, 0x40, static_cast<uint16_t>(count & 0xFF)});
  v.push_back({Kind::kIn, 0x40, static_cast<uint16_t>(count >> 8)});
  v.push_back({Kind::kRestore, 0, 1});
}

TEST(PcSound, PlayBufferMakesExactlyTheseAccesses) {
  Driver d;
  SET_RATE(8000);
  const uint8_t buffer[] = {0xF0, 0x07};
  // Channel 0 reads c0 at the latch of READ_TIMER; every access costs one count and
  // each delay one, so the latch of cycle m (from 0) reads c0 - 20 - 19m. Targets:
  // c0 - 149, c0 - 298, ... A slot ends with the first cycle whose count is below its
  // target: 8 cycles each (152 counts for a slot of 149).
  const int c0 = static_cast<int>(65536 - d.hw.pc.now() % 65536);
  std::vector<Access> want;
  read_timer(want, static_cast<uint16_t>(c0));
  const int codes[] = {15, 0, 0, 7};
  int m = 0;
  for (int code : codes) {
    for (int c = 0; c < 8; ++c, ++m) cycle(want, code, static_cast<uint16_t>(c0 - 20 - 19 * m));
  }
  want.push_back({Kind::kOut, 0x61, 0x4C});
  PLAY_BUFFER(d.hw, buffer, 2);
  ASSERT_EQ(d.hw.log.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(d.hw.log[i], want[i]) << "access " << i;
  EXPECT_EQ(d.hw.pc.speaker_port(), 0x4C);

  // A COUNT of 0 sounds nothing and still puts SAVED_PORT back.
  Driver e(0x4F);
  e.hw.pc.out(0x61, 0xFF);
  e.hw.log.clear();
  PLAY_BUFFER(e.hw, buffer, 0);
  ASSERT_EQ(e.hw.log.size(), 8u);
  EXPECT_EQ(e.hw.log.back(), (Access{Kind::kOut, 0x61, 0x4F}));
}

// When each slot of a buffer of alternating codes 15 and 0 ended: the time of the
// latch of its last cycle, counted from the READ_TIMER latch.
std::vector<int64_t> slot_ends(const std::vector<Access>& log) {
  std::vector<int64_t> ends;
  uint64_t start = 0, last_latch = 0;
  bool first = true;
  int row = -1;
  for (size_t i = 0; i + 1 < log.size(); ++i) {
    const Access& a = log[i];
    if (a.kind == Kind::kOut && a.where == 0x43) {
      if (first) start = a.time;
      else last_latch = a.time;
      first = false;
    }
    // A cycle's first write (after the restore, followed by more writes) tells its
    // row: code 15 writes off, code 0 writes on.
    if (a.kind == Kind::kOut && a.where == 0x61 && log[i - 1].kind == Kind::kRestore && log[i + 1].where == 0x61) {
      const int this_row = (a.value & 2) ? 0 : 15;
      if (row >= 0 && this_row != row) ends.push_back(static_cast<int64_t>(last_latch - start));
      row = this_row;
    }
  }
  ends.push_back(static_cast<int64_t>(last_latch - start));
  return ends;
}

TEST(PcSound, TheScheduleIsAbsoluteAndRecoversFromAnOverrun) {
  struct Case {
    const char* name;
    uint64_t stall;     // counts lost in the middle of slot 3
    int64_t shift;      // where the later slots end, against the plain schedule
    int single_cycle;   // slots after the stall that get only one cycle
  };
  const Case cases[] = {
      {"no stall", 0, 0, 0},
      // 400 counts late: slots 4 and 5 are already due and get one cycle each, slot 6
      // is back on time.
      {"overrun", 400, 0, 2},
      // More than 32767 counts late: the difference wraps to positive, the driver
      // takes itself to be ahead and holds slot 3 until the count comes round again,
      // one full turn of channel 0 later; from there the schedule holds.
      {"wrap", 40000, 65536, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Driver d;
    SET_RATE(8000);
    std::vector<uint8_t> buffer(6, 0xF0);  // 12 slots: 15, 0, 15, 0, ...
    d.hw.pc.hold_interrupts();              // no timer interrupt in the way
    if (c.stall) d.hw.stall_before(3 + 19 * 26 + 5, c.stall);  // cycle 26 lies in slot 3
    PLAY_BUFFER(d.hw, buffer.data(), static_cast<uint16_t>(buffer.size()));
    const std::vector<int64_t> ends = slot_ends(d.hw.log);
    const int64_t period = STATE.PERIOD;
    ASSERT_EQ(ends.size(), buffer.size() * 2);
    for (size_t k = 0; k < ends.size(); ++k) {
      if (k == 3 && c.single_cycle) continue;  // the slot that was hit ends late
      if (k > 3 && k <= 3 + static_cast<size_t>(c.single_cycle)) {
        EXPECT_EQ(ends[k] - ends[k - 1], 19) << "slot " << k << " gets one cycle";
        continue;
      }
      // The latch that ends a slot is the first one after its due count.
      const int64_t due = static_cast<int64_t>(k + 1) * period + (k >= 3 ? c.shift : 0);
      EXPECT_GT(ends[k], due) << "slot " << k;
      EXPECT_LE(ends[k], due + 19) << "slot " << k;
    }
  }
}

}  // namespace
}  // namespace PC_SOUND
