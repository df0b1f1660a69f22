// A render whose machine is split into segments gives the sound of a whole run, byte
// for byte: on every model, with silences and blocks too short to sound at the cuts,
// with DOS requests between the blocks, and with every prediction made wrong.
#include "speaker/segments.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "dos/text_io.h"
#include "platform/pc/built_in_pc.h"
#include "platform/pc/installed_pc.h"
#include "tests/support/machine_dos.h"
#include "tests/support/sound_test_support.h"
#include "tests/support/voice_blocks.h"

namespace SEGMENTS {
namespace {

using VOC_DATA::PACKING;
using VOC_DATA::VOICE_BLOCK;

using voc_test::BlockShape;

struct Rendered {
  std::vector<int16_t> sound;
  size_t segments = 0;
  size_t held = 0;
};

// The blocks played as the lister plays them (a DOS request and some bytes read before
// each), on a machine of `model`, whole or in segments.
Rendered render(const platform::PcModel& model, const std::vector<BlockShape>& shapes, const OPTIONS* segmented) {
  Rendered r;
  {
    auto pc = platform::make_pc(std::make_unique<platform::test::CaptureSink>(r.sound), platform::StartTime::fixed(),
                                model);
    platform::ScopedPc use_pc(*pc);
    platform::test::MachineDos dos(*pc);
    platform::ScopedDos use_dos(dos);
    TEXT_IO::INITIALIZE();
    PC_SOUND::INITIALIZE();
    CLOCK::INITIALIZE();
    PC_SOUND::PREPARE_TIMER();
    std::optional<RENDER> segments;
    if (segmented) segments.emplace(*pc, model, *segmented);
    uint32_t seed = 7;
    for (const BlockShape& s : shapes) {
      pc->charge_dos_call();
      pc->charge_dos_bytes(static_cast<uint32_t>(s.length) + 4);
      const std::unique_ptr<VOICE_BLOCK> b = voc_test::voice_block(s, seed);
      VOC_PC::PLAY(*b);
    }
    EXPECT_EQ(pc->finish(), nullptr);
    if (segments) {
      r.segments = segments->segments();
      r.held = segments->predictions_held();
    }
  }
  return r;
}

// Some 3.5 s of sound: voice at five rates, a packed block, silences after a cut and
// before one, blocks too short to sound (0 to 2 samples) among them.
const std::vector<BlockShape> kBlocks = {
    {8000, 2401},          {0, 0, 700},  {22050, 6000}, {11025, 2},  {11025, 0}, {16000, 4001},
    {0, 0, 1},             {8000, 3000}, {0, 0, 1500},  {22050, 1},  {32000, 9000},
    {11025, 2000, 0, PACKING::HALVED}, {0, 0, 2},   {8000, 1800},
};

TEST(Segments, TheSoundIsTheWholeRunsOnEveryModelAlsoWithEveryPredictionWrong) {
  for (const platform::PcModel* model : {&platform::fast_pc(), &platform::xt_pc(), &platform::at_pc()}) {
    SCOPED_TRACE(model->name);
    const Rendered whole = render(*model, kBlocks, nullptr);
    ASSERT_GT(whole.sound.size(), 100000u);
    struct Case {
      const char* name;
      OPTIONS options;
    };
    const Case cases[] = {
        {"segments of a block or two", {3, 0.2, false}},
        {"one thread, segments of half a second", {1, 0.5, false}},
        {"every prediction wrong", {3, 0.2, true}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const Rendered split = render(*model, kBlocks, &c.options);
      EXPECT_TRUE(split.sound == whole.sound);
      EXPECT_EQ(split.sound.size(), whole.sound.size());
      EXPECT_GT(split.segments, 3u);
      // The first segment starts where the machine is; every later one is predicted.
      EXPECT_EQ(split.held, c.options.WRONG_PREDICTIONS ? 1u : split.segments);
    }
  }
}

}  // namespace
}  // namespace SEGMENTS
