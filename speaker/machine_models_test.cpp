// The playback on each machine the virtual PC can be: the pattern cycle that the
// machine's costs give, the carrier where it lies, the slots that hold or do not, and
// the sound of a tone.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "dos/text_io.h"
#include "platform/pc/installed_pc.h"
#include "platform/pc/built_in_pc.h"
#include "platform/dos/fake_dos.h"
#include "platform/pc/models.h"
#include "platform/pc/virtual_pc.h"
#include "speaker/clock.h"
#include "speaker/pc_sound.h"
#include "speaker/voc_pc.h"
#include "tests/support/sound_test_support.h"

namespace VOC_PC {
namespace {

using platform::PcModel;
using platform::test::amplitude_at;
using platform::test::CaptureSink;
using platform::test::decibels;

constexpr double kFs = platform::kSinkRate;
constexpr double kPitHz = 1'193'180;

// The program's start-up on a virtual PC of the model, its sound captured.
struct Machine {
  Machine(const PcModel& model, std::vector<int16_t>& out)
      : pc(std::make_unique<CaptureSink>(out), platform::StartTime::fixed(), model), use(dos) {
    TEXT_IO::INITIALIZE();
    PC_SOUND::INITIALIZE(pc);
    CLOCK::INITIALIZE();
    PC_SOUND::PREPARE_TIMER(pc);
  }
  platform::VirtualPc pc;
  platform::FakeDos dos;
  platform::ScopedDos use;
};

std::unique_ptr<VOC_DATA::VOICE_BLOCK> codes(size_t bytes, uint8_t code_pair, int rate) {
  auto b = std::make_unique<VOC_DATA::VOICE_BLOCK>();
  b->SET_VOICE(VOC_DATA::BLOCK_KIND::VOICE_DATA, static_cast<long long>(bytes), rate, VOC_DATA::PACKING::HALVED);
  std::fill(b->SAMPLES().begin(), b->SAMPLES().begin() + static_cast<std::ptrdiff_t>(bytes), code_pair);
  return b;
}

// The sound of `block` played on a machine of the model, to the end of its ring-out.
std::vector<int16_t> played(const PcModel& model, VOC_DATA::VOICE_BLOCK& block) {
  std::vector<int16_t> out;
  {
    Machine m(model, out);
    PLAY(m.pc, block);
    m.pc.finish();
  }
  return out;
}

const PcModel* const kModels[] = {&platform::fast_pc(), &platform::xt_pc(), &platform::at_pc()};

double cycle_counts(const PcModel& m) { return static_cast<double>(m.pattern_cycle()) / platform::timing::kFine; }

TEST(MachineModels, ThePatternCycleTakesWhatTheTableGives) {
  struct Case {
    const PcModel* model;
    double counts;
  };
  const Case cases[] = {{&platform::fast_pc(), 19}, {&platform::xt_pc(), 112}, {&platform::at_pc(), 32.66}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model->name);
    EXPECT_NEAR(cycle_counts(*c.model), c.counts, 0.01);
    // Level code 0 held for one long slot: whole cycles until the count passes the
    // target. Measured on the machine, interrupts held off so that no tick lengthens
    // a cycle.
    std::vector<int16_t> out;
    Machine m(*c.model, out);
    m.pc.hold_interrupts();
    const uint16_t start = PC_SOUND::READ_TIMER(m.pc);
    const uint64_t t0 = m.pc.fine_now();
    PC_SOUND::HOLD_LEVEL(m.pc, 0, static_cast<uint16_t>(start - 30000));
    const double took = static_cast<double>(m.pc.fine_now() - t0) / platform::timing::kFine;
    const double cycles = std::round(took / c.counts);
    EXPECT_NEAR(took / cycles, c.counts, 0.01) << took << " counts";
    EXPECT_GE(took, 30000);
    EXPECT_LT(took, 30000 + 2 * c.counts);
  }
}

TEST(MachineModels, OnTheXtASlotShorterThanACycleHoldsOneCycleAndTheSoundPlaysSlow) {
  // 250 bytes: 500 codes. At rate 8000 a slot is 149 counts, more than the XT's
  // 112-count cycle: the schedule holds. At 22222 it is 53: one cycle each, the sound
  // falling behind its schedule by 59 counts a code (not yet the 32768 at which the
  // driver would take itself to be ahead).
  struct Case {
    int rate;
    double counts_per_code;
  };
  const Case cases[] = {{8000, 149}, {22222, 112}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    std::vector<int16_t> out;
    Machine m(platform::xt_pc(), out);
    auto b = codes(250, 0x00, c.rate);
    const uint64_t t0 = m.pc.fine_now();
    PLAY(m.pc, *b);
    const double took = static_cast<double>(m.pc.fine_now() - t0) / platform::timing::kFine;
    // A tick of the timer interrupt (97 counts) may come on top when a cycle is the
    // measure.
    EXPECT_NEAR(took / 500, c.counts_per_code, c.rate == 8000 ? 0.4 : 0.5) << took;
  }
  // The fast machine keeps the schedule at 22222 too (53 counts a code).
  std::vector<int16_t> out;
  Machine m(platform::fast_pc(), out);
  auto b = codes(250, 0x00, 22222);
  const uint64_t t0 = m.pc.fine_now();
  PLAY(m.pc, *b);
  EXPECT_NEAR(static_cast<double>(m.pc.fine_now() - t0) / platform::timing::kFine / 500, 53, 0.2);
}

TEST(MachineModels, TheXtsCarrierIsHeardAtItsCycleFrequency) {
  // Half-on (code 0) for a second at rate 8000: a steady square wave of the carrier.
  const std::vector<int16_t> out = played(platform::xt_pc(), *codes(4000, 0x00, 8000));
  const double carrier = kPitHz / cycle_counts(platform::xt_pc());  // 10653 Hz
  const size_t from = static_cast<size_t>(0.2 * kFs), n = static_cast<size_t>(0.5 * kFs);
  const double line = amplitude_at(out, from, n, carrier, kFs);
  EXPECT_GT(line, 100) << "the carrier is in the band and heard";
  for (double f : {carrier - 400, carrier + 400, carrier / 2, 5000.0}) {
    EXPECT_LT(decibels(amplitude_at(out, from, n, f, kFs) / line), -30) << f << " Hz";
  }
  // The fast machine's carrier (62.8 kHz) is not heard there.
  const std::vector<int16_t> fast = played(platform::fast_pc(), *codes(4000, 0x00, 8000));
  EXPECT_LT(amplitude_at(fast, from, n, carrier, kFs), 1.0);
}

TEST(MachineModels, A1kHzToneSoundsAt1kHzOnEveryMachineWithNoCarrierAliasAbove40dBBelow) {
  for (const PcModel* model : kModels) {
    SCOPED_TRACE(model->name);
    std::vector<uint8_t> sine(16001);
    for (size_t i = 0; i < sine.size(); ++i)
      sine[i] = static_cast<uint8_t>(std::lround(128 + 20 * std::sin(2 * std::numbers::pi * 1000 * i / 8000.0)));
    auto b = std::make_unique<VOC_DATA::VOICE_BLOCK>();
    b->SET_VOICE(VOC_DATA::BLOCK_KIND::VOICE_DATA, static_cast<long long>(sine.size()), 8000,
                 VOC_DATA::PACKING::UNPACKED);
    std::copy(sine.begin(), sine.end(), b->SAMPLES().begin());
    const std::vector<int16_t> out = played(*model, *b);
    const size_t from = static_cast<size_t>(0.25 * kFs), n = static_cast<size_t>(1.5 * kFs);
    ASSERT_GT(out.size(), from + n);
    double best_hz = 0, best = 0;
    for (double f = 990; f <= 1012; f += 0.1) {
      const double a = amplitude_at(out, from, n, f, kFs);
      if (a > best) best = a, best_hz = f;
    }
    EXPECT_NEAR(best_hz, 1000 * (kPitHz / 149) / 8000, 2);
    const double carrier = kPitHz / cycle_counts(*model);
    if (carrier < kFs / 2) continue;  // the carrier is itself in the band
    // Wherever a plain 48 kHz sampling would fold the carrier and its harmonics.
    for (int k = 1; k <= 12; ++k) {
      const double folded = std::fabs(std::remainder(k * carrier, kFs));
      if (folded < 30 || std::fabs(folded - best_hz) < 30) continue;
      EXPECT_LT(decibels(amplitude_at(out, from, n, folded, kFs) / best), -40)
          << "harmonic " << k << " folds to " << folded << " Hz";
    }
  }
}

// The program's machine for a known model has the model's costs built into its code;
// a machine given the same model as a table reads them as it runs. The two must be
// the same machine: the same sound, the same time, the same ticks, on every model,
// through slots that hold and slots too short for a cycle, silences and a tick's
// interrupt inside a string.
TEST(MachineModels, TheCostsBuiltIntoTheCodeGiveTheSameMachineAsTheModelsTable) {
  std::vector<std::unique_ptr<VOC_DATA::VOICE_BLOCK>> blocks;
  uint32_t x = 12345;
  for (const int rate : {4000, 11025, 22050, 32258}) {
    auto b = codes(3000, 0, rate);
    for (size_t i = 0; i < 3000; ++i) {
      x = x * 1103515245 + 12345;
      b->SAMPLES()[i] = static_cast<uint8_t>(x >> 16);
    }
    blocks.push_back(std::move(b));
    auto silence = std::make_unique<VOC_DATA::VOICE_BLOCK>();
    silence->SET_SILENCE({300});
    blocks.push_back(std::move(silence));
  }
  for (const PcModel* model : kModels) {
    SCOPED_TRACE(model->name);
    struct Run {
      std::vector<int16_t> out;
      uint64_t time = 0;
      uint32_t ticks = 0;
    };
    Run runs[2];
    for (int built_in = 0; built_in < 2; ++built_in) {
      Run& r = runs[built_in];
      auto sink = std::make_unique<CaptureSink>(r.out);
      const auto pc = built_in ? platform::make_pc(std::move(sink), platform::StartTime::fixed(), *model)
                               : std::make_unique<platform::VirtualPc>(std::move(sink), platform::StartTime::fixed(), *model);
      ASSERT_EQ(dynamic_cast<platform::BuiltInPc<platform::models::kFast>*>(pc.get()) != nullptr,
                built_in && model == &platform::fast_pc());
      platform::FakeDos dos;
      platform::ScopedDos use_dos(dos);
      platform::ScopedPc use_pc(*pc);
      TEXT_IO::INITIALIZE();
      PC_SOUND::INITIALIZE();
      CLOCK::INITIALIZE();
      PC_SOUND::PREPARE_TIMER();
      for (auto& b : blocks) {
        auto copy = std::make_unique<VOC_DATA::VOICE_BLOCK>(*b);
        VOC_PC::PLAY(*copy);
      }
      r.time = pc->fine_now();
      r.ticks = pc->ticks();
      pc->finish();
    }
    EXPECT_EQ(runs[0].time, runs[1].time);
    EXPECT_EQ(runs[0].ticks, runs[1].ticks);
    EXPECT_GT(runs[0].ticks, 10u);
    EXPECT_GT(runs[0].out.size(), size_t{48000});
    EXPECT_TRUE(runs[0].out == runs[1].out);
  }
}

// On a known model the speaker's record makes room for the turns ahead of each stretch
// between events; the most turns there can be, one at every write of single writes
// and of strings, must all be kept, as the machine that makes room turn by turn keeps
// them.
TEST(MachineModels, ATurnAtEveryWriteIsKeptOnTheBuiltInMachineToo) {
  uint8_t alternate[16];
  for (int i = 0; i < 16; ++i) alternate[i] = static_cast<uint8_t>(i % 2 ? 0x4E : 0x4C);
  for (const PcModel* model : kModels) {
    SCOPED_TRACE(model->name);
    std::vector<int16_t> out[2];
    for (int built_in = 0; built_in < 2; ++built_in) {
      auto sink = std::make_unique<CaptureSink>(out[built_in]);
      const auto pc = built_in ? platform::make_pc(std::move(sink), platform::StartTime::fixed(), *model)
                               : std::make_unique<platform::VirtualPc>(std::move(sink), platform::StartTime::fixed(), *model);
      pc->drive([&](auto& hw) {
        PC_SOUND::READ_TIMER(hw);  // the sound starts
        for (int i = 0; i < 100000; ++i) {
          hw.out_string(platform::port::kSpeaker, alternate, 16);
          for (int j = 0; j < 8; ++j) hw.out(platform::port::kSpeaker, alternate[j]);
        }
      });
      pc->finish();
    }
    EXPECT_GT(out[0].size(), size_t{48000}) << "two seconds or more";
    EXPECT_TRUE(out[0] == out[1]);
  }
}

TEST(MachineModels, TheEnvironmentNamesTheModel) {
  for (const PcModel* model : kModels) EXPECT_EQ(platform::model_named(model->name), model);
  EXPECT_EQ(platform::model_named("pdp11"), nullptr);
  EXPECT_EQ(platform::model_named("XT"), &platform::xt_pc()) << "in any letter case";
  EXPECT_EQ(platform::model_named("fAsT"), &platform::fast_pc());
  EXPECT_EQ(platform::model_named("xtt"), nullptr);
  EXPECT_EQ(platform::model_named(""), nullptr);
  EXPECT_STREQ(platform::known_models(), "fast, xt, at");
}

}  // namespace
}  // namespace VOC_PC
