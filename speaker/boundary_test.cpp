// The playback's state between two blocks (VOC_PC::BOUNDARY): a machine put into the
// state that a whole run had before a block plays the rest of the blocks with the same
// edges at the same times, and ends in the same state, on every model.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "dos/text_io.h"
#include "platform/pc/built_in_pc.h"
#include "platform/pc/known_models.h"
#include "platform/sound/silent_sinks.h"
#include "speaker/voc_pc.h"
#include "tests/support/machine_dos.h"
#include "tests/support/voice_blocks.h"

namespace VOC_PC {
namespace {

using VOC_DATA::VOICE_BLOCK;

using voc_test::BlockShape;

std::vector<std::unique_ptr<VOICE_BLOCK>> blocks(const std::vector<BlockShape>& shapes) {
  std::vector<std::unique_ptr<VOICE_BLOCK>> out;
  uint32_t seed = 1;
  for (const BlockShape& s : shapes) out.push_back(voc_test::voice_block(s, seed));
  return out;
}

// A machine of `model` after the program's start-up, its edges diverted into `edges`.
struct Machine {
  Machine(const platform::PcModel& model, platform::StartTime start, platform::EdgeRuns& edges)
      : pc(platform::make_pc(platform::make_discard_sink(), start, model)), dos(*pc), use(dos) {
    pc->divert_edges(&edges);
    TEXT_IO::INITIALIZE();
    PC_SOUND::INITIALIZE(*pc);
    CLOCK::INITIALIZE();
  }
  void play(VOICE_BLOCK& b) {
    pc->drive([&b](auto& hw) { PLAY(hw, b); });
  }
  std::unique_ptr<platform::VirtualPc> pc;
  platform::test::MachineDos dos;
  platform::ScopedDos use;
};

struct Whole {
  std::vector<BOUNDARY> before;  // the state before each block, and after the last
  std::vector<int64_t> edges;
  platform::EdgeRuns runs;
};
Whole whole_run(const platform::PcModel& model, platform::StartTime start, const std::vector<BlockShape>& shapes) {
  Whole w;
  auto bs = blocks(shapes);
  Machine m(model, start, w.runs);
  PC_SOUND::PREPARE_TIMER(*m.pc);
  for (auto& b : bs) {
    w.before.push_back(SAVED(*m.pc));
    m.play(*b);
  }
  w.before.push_back(SAVED(*m.pc));
  m.pc->finish();
  w.edges = w.runs.absolute();
  return w;
}

// Blocks `from` on, on a fresh machine put into `state`; the end state in `end`.
std::vector<int64_t> resumed_run(const platform::PcModel& model, const BOUNDARY& state,
                                 const std::vector<BlockShape>& shapes, size_t from, BOUNDARY* end = nullptr) {
  platform::EdgeRuns edges;
  auto bs = blocks(shapes);
  // Another start and module states, all of which the saved state replaces.
  Machine m(model, platform::StartTime::from_host_clock(), edges);
  PC_SOUND::STATE.PERIOD = 1;
  RESUME(*m.pc, state);
  for (size_t k = from; k < bs.size(); ++k) m.play(*bs[k]);
  if (end) *end = SAVED(*m.pc);
  m.pc->finish();
  return edges.absolute();
}

std::vector<int64_t> from_time(const std::vector<int64_t>& edges, uint64_t t) {
  std::vector<int64_t> out;
  for (int64_t e : edges) {
    if (e >= static_cast<int64_t>(t)) out.push_back(e);
  }
  return out;
}

// Voice at three rates, a silence between voice and one at the end, a block too short
// to sound, and (from a start just before midnight) the day's roll-over on the way.
const std::vector<BlockShape> kBlocks = {
    {8000, 3001}, {22050, 4000}, {0, 0, 2000}, {11025, 2}, {11025, 5000}, {0, 0, 300}, {8000, 2500},
};

TEST(Boundary, ARunResumedBeforeAnyBlockGoesOnAsTheWholeRunOnEveryModel) {
  const platform::StartTime starts[] = {
      platform::StartTime::fixed(),
      platform::StartTime::before_midnight(platform::DosDate{1999, 12, 31, 5}, 1'193'180),
  };
  for (const platform::PcModel* model : {&platform::fast_pc(), &platform::xt_pc(), &platform::at_pc()}) {
    for (const platform::StartTime& start : starts) {
      SCOPED_TRACE(model->name);
      const Whole w = whole_run(*model, start, kBlocks);
      ASSERT_GT(w.edges.size(), 10000u);
      for (size_t k = 0; k < kBlocks.size(); ++k) {
        SCOPED_TRACE(k);
        BOUNDARY end;
        EXPECT_EQ(resumed_run(*model, w.before[k], kBlocks, k, &end), from_time(w.edges, w.before[k].MACHINE.now));
        EXPECT_EQ(end, w.before.back());
      }
    }
  }
}

// Each part of the state matters: a state changed in any one part plays other edges
// or ends in another state.
TEST(Boundary, AStateChangedInAnyPartGoesAnotherWay) {
  const platform::PcModel& model = platform::xt_pc();
  const Whole w = whole_run(model, platform::StartTime::fixed(), kBlocks);
  const size_t k = 5;  // before the second silence, the date known from the first
  const std::vector<int64_t> tail = from_time(w.edges, w.before[k].MACHINE.now);
  struct Change {
    const char* part;
    void (*change)(BOUNDARY&);
  };
  const Change changes[] = {
      {"time", [](BOUNDARY& s) { s.MACHINE.now += platform::timing::kFine; }},
      {"channel 0", [](BOUNDARY& s) { s.MACHINE.timer.latch(s.MACHINE.now / platform::timing::kFine - 3000); }},
      {"ticks", [](BOUNDARY& s) { s.MACHINE.bios.tick(); }},
      {"interrupt pending", [](BOUNDARY& s) {
         s.MACHINE.interrupts.hold();
         s.MACHINE.interrupts.request();
         s.MACHINE.interrupts.restore(true);
       }},
      {"speaker", [](BOUNDARY& s) { s.MACHINE.speaker_on = !s.MACHINE.speaker_on; }},
      {"level table", [](BOUNDARY& s) {
         for (auto& row : s.SOUND.LEVEL_TABLE) row[3] ^= 2;
       }},
      {"saved port", [](BOUNDARY& s) { s.SOUND.SAVED_PORT ^= 0x40; }},
      {"clock's date", [](BOUNDARY& s) { s.TIME.YEAR = 1991; }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.part);
    BOUNDARY state = w.before[k];
    c.change(state);
    ASSERT_NE(state, w.before[k]);
    BOUNDARY end;
    const std::vector<int64_t> edges = resumed_run(model, state, kBlocks, k, &end);
    EXPECT_TRUE(edges != tail || end != w.before.back());
  }
}

}  // namespace
}  // namespace VOC_PC
