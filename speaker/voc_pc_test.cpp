#include "speaker/voc_pc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <vector>

#include "dos/text_io.h"
#include "platform/dos/fake_dos.h"
#include "tests/support/machine_dos.h"
#include "tests/support/recording_pc.h"
#include "tests/support/sound_test_support.h"
#include "platform/pc/virtual_pc.h"
#include "platform/sound/silent_sinks.h"
#include "platform/sound/sound_file_sink.h"

namespace VOC_PC {
namespace {

using platform::RecordingPc;
using VOC_DATA::BLOCK_KIND;
using VOC_DATA::PACKING;
using VOC_DATA::VOICE_BLOCK;
using Kind = RecordingPc::Kind;

std::unique_ptr<VOICE_BLOCK> voice(const std::vector<uint8_t>& samples, int rate,
                                   PACKING pack = PACKING::UNPACKED) {
  auto b = std::make_unique<VOICE_BLOCK>();
  b->SET_VOICE(BLOCK_KIND::VOICE_DATA, static_cast<long long>(samples.size()), rate, pack);
  std::copy(samples.begin(), samples.end(), b->SAMPLES().begin());
  return b;
}

std::vector<uint8_t> first(const VOICE_BLOCK& b) {
  return {b.SAMPLES().begin(), b.SAMPLES().begin() + b.LENGTH()};
}

TEST(Halve, TurnsStepsBetweenNeighbouringSamplesIntoLevelCodes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> samples;
    std::vector<uint8_t> codes;
  };
  const Case cases[] = {
      {"flat", {128, 128, 128, 128, 128, 128, 128}, {0x00, 0x00, 0x00}},
      {"rising", {128, 130, 132, 134, 136}, {0x11, 0x11}},
      // 2168 clips to 255 with CARRY 1913; -2040 + 128 + 1913 = 1 is in range.
      {"0/255 alternation", {0, 255, 0, 255, 0}, {0x7F, 0x7F}},
      // -1912 clips to 0 with CARRY -1912, which takes the flat second value below 0.
      {"fall below 0", {255, 0, 0}, {0xFF}},
      {"length 0", {}, {}},
      {"length 1", {200}, {}},
      {"length 2", {0, 255}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto b = voice(c.samples, 8000);
    HALVE(*b, true);
    EXPECT_EQ(b->PACK(), PACKING::HALVED);
    EXPECT_EQ(b->LENGTH(), c.codes.size());
    EXPECT_EQ(first(*b), c.codes);
  }
}

TEST(Halve, QuantisesEachClippedValueIntoTheCodeOfItsLevel) {
  // One step d at gain 8 gives the value 128 + 8d; level q = (v + 7) div 16 (15 at
  // most); code q - 8 from level 8 up, 15 - q below.
  // 16 clips to 255 (q 16 counts as 15) and carries 1 into the flat second value.
  const std::pair<int, uint8_t> table[] = {
      {0, 0x0}, {-1, 0x8}, {-8, 0xB}, {-16, 0xF}, {-15, 0xF}, {7, 0x3}, {15, 0x7}, {16, 0x7},
  };
  for (auto [d, code] : table) {
    auto b = voice({100, static_cast<uint8_t>(100 + d), static_cast<uint8_t>(100 + d)}, 8000);
    HALVE(*b, true);
    EXPECT_EQ(b->SAMPLES()[0], code << 4) << "step " << d;
  }
}

TEST(Halve, AFullChunkLosesItsLastSampleAndFlatSoundStaysFlat) {
  std::vector<uint8_t> samples(VOC_DATA::MAX_CHUNK, 128);
  auto b = voice(samples, 3906);
  b->SAMPLES()[VOC_DATA::MAX_CHUNK - 1] = 0;  // never used
  HALVE(*b, true);
  EXPECT_EQ(b->LENGTH(), 9999);
  EXPECT_EQ(first(*b), std::vector<uint8_t>(9999, 0x00));
  EXPECT_EQ(b->SAMPLES()[9999], 128);  // entries above LENGTH keep their old contents
}

TEST(Halve, TheGainRisesAfterEvery391BytesAtRate3906UntilItReaches32) {
  // The score falls by 2 for each byte of unclipped values, and SCORE_LIMIT is 781:
  // the gain rises by one after bytes 391, 782, 1173 ... and byte 391k + 1 is made
  // with gain 8 + k, up to 32 from byte 9385. A single step d at byte i (sample 2i
  // one d above the flat 128 around it) sounds as the codes of 128 + G d and
  // 128 - G d, and clips nothing, so it leaves the schedule alone while showing the
  // gain. Each boundary is shown by a step that tells G from G - 1 where one exists
  // (gains 16, 17, 31 and 32 have none that stays unclipped).
  auto q = [](int v) { return std::min(15, (v + 7) / 16); };
  auto code = [](int level) { return level >= 8 ? level - 8 : 15 - level; };
  std::vector<uint8_t> samples(VOC_DATA::MAX_CHUNK - 1, 128);
  std::vector<uint8_t> want(9999, 0x00);
  int shown = 0;
  for (int k = 1; k <= 24; ++k) {
    const int g = 8 + k;
    int step = 0;
    for (int d = -15; d <= 15 && !step; ++d) {
      if (d != 0 && 128 + g * d >= 0 && 128 + g * d <= 255 && q(128 + g * d) != q(128 + (g - 1) * d)) step = d;
    }
    if (!step) continue;
    ++shown;
    for (int i : {391 * k, 391 * k + 1}) {
      const int gain = i <= 391 * k ? g - 1 : g;
      samples[2 * i - 1] = static_cast<uint8_t>(128 + step);  // entry 2i
      want[i - 1] = static_cast<uint8_t>(code(q(128 + gain * step)) << 4 | code(q(128 - gain * step)));
    }
  }
  EXPECT_EQ(shown, 20);
  auto b = voice(samples, 3906);
  HALVE(*b, true);
  ASSERT_EQ(b->LENGTH(), 9999);
  const std::vector<uint8_t> got = first(*b);
  for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "byte " << i + 1;

  // Without AUTO_GAIN the same block is made at gain 8 throughout.
  auto fixed = voice(samples, 3906);
  HALVE(*fixed, false);
  for (int k = 1; k <= 24; ++k) {
    const uint8_t at = fixed->SAMPLES()[391 * k - 1];
    if (at) {
      EXPECT_EQ(fixed->SAMPLES()[391 * k], at) << k;
    }
  }
}

TEST(Halve, LeavesPackedBlocksAloneAndRefusesOtherKinds) {
  for (PACKING pack : {PACKING::HALVED, PACKING::THIRDS, PACKING::QUARTERED}) {
    auto b = voice({1, 2, 3, 4, 5}, 8000, pack);
    HALVE(*b, true);
    EXPECT_EQ(b->PACK(), pack);
    EXPECT_EQ(first(*b), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  }
  auto continuation = std::make_unique<VOICE_BLOCK>();
  continuation->SET_VOICE(BLOCK_KIND::VOICE_CONTINUATION, 3, 8000, PACKING::UNPACKED);
  auto silence = std::make_unique<VOICE_BLOCK>();
  silence->SET_SILENCE({4096});
  for (VOICE_BLOCK* b : {continuation.get(), silence.get()}) {
    try {
      HALVE(*b, true);
      ADD_FAILURE() << "accepted kind " << int{VOC_DATA::CODE(b->KIND())};
    } catch (const CONSTRAINT_ERROR& e) {
      EXPECT_EQ(e.value(), VOC_DATA::CODE(b->KIND()));
    }
  }
}

using platform::test::MachineDos;

// The program's start-up on a recording PC.
struct Recorded {
  explicit Recorded(platform::StartTime start = {}) : hw(start), use(dos) {
    TEXT_IO::INITIALIZE();
    PC_SOUND::INITIALIZE(hw);
    CLOCK::INITIALIZE();
    PC_SOUND::PREPARE_TIMER(hw);
    hw.log.clear();
  }
  RecordingPc hw;
  platform::FakeDos dos;
  platform::ScopedDos use;
  size_t key_polls() const { return dos.calls_of(platform::dos_fn::kIoctl).size(); }
  size_t clock_readings() const {
    size_t n = 0;
    for (const auto& a : hw.log) n += a.kind == Kind::kBiosWord && a.where == 0x6E;
    return n;
  }
  size_t cycles() const {
    size_t n = 0;
    for (const auto& a : hw.log) n += a.kind == Kind::kOut && a.where == 0x43;
    return n - 1;  // less the latch of READ_TIMER
  }
};

TEST(Play, OtherKindsReturnAtOnceWithoutTouchingTheSpeaker) {
  Recorded r;
  VOICE_BLOCK b;  // TERMINATOR
  PLAY(r.hw, b);
  b.SET_MARKER(5);
  PLAY(r.hw, b);
  b.SET_TEXT(0);
  PLAY(r.hw, b);
  b.SET_START_REPEAT(2);
  PLAY(r.hw, b);
  b.SET_END_REPEAT();
  PLAY(r.hw, b);
  auto c = std::make_unique<VOICE_BLOCK>();
  c->SET_VOICE(BLOCK_KIND::VOICE_CONTINUATION, 4, 8000, PACKING::UNPACKED);
  PLAY(r.hw, *c);
  EXPECT_TRUE(r.hw.log.empty());
  EXPECT_EQ(r.dos.calls.size(), 0u);
  EXPECT_EQ(first(*c).size(), 4u);
}

TEST(Play, PackedBlocksAreSoundedAsStoredAtTheirRate) {
  for (PACKING pack : {PACKING::HALVED, PACKING::THIRDS, PACKING::QUARTERED}) {
    Recorded r;
    auto b = voice({0x0F, 0xF0}, 10000, pack);
    PLAY(r.hw, *b);
    EXPECT_EQ(PC_SOUND::STATE.PERIOD, 119);
    EXPECT_EQ(b->PACK(), pack);
    EXPECT_EQ(first(*b), (std::vector<uint8_t>{0x0F, 0xF0}));
    // Codes 0, 15, 15, 0: the first writes of the cycles go on, off, off, on.
    std::vector<int> rows;
    for (size_t i = 1; i + 1 < r.hw.log.size(); ++i) {
      const auto& a = r.hw.log[i];
      if (a.kind == Kind::kOut && a.where == 0x61 && r.hw.log[i - 1].kind == Kind::kRestore &&
          r.hw.log[i + 1].where == 0x61) {
        const int row = (a.value & 2) ? 0 : 15;
        if (rows.empty() || rows.back() != row) rows.push_back(row);
      }
    }
    EXPECT_EQ(rows, (std::vector<int>{0, 15, 0}));  // the two 15s run together
    EXPECT_NEAR(static_cast<double>(r.cycles()), 4 * 119 / 19.0, 4);
  }
}

TEST(Play, ShortBlocksSetTheRateAndSoundNothing) {
  for (size_t length : {0, 1, 2}) {
    Recorded r;
    PC_SOUND::SET_RATE(8000);
    auto b = voice(std::vector<uint8_t>(length, 7), 20000);
    PLAY(r.hw, *b);
    EXPECT_EQ(PC_SOUND::STATE.PERIOD, 59);
    EXPECT_EQ(b->LENGTH(), 0);
    EXPECT_EQ(b->PACK(), PACKING::HALVED);
    EXPECT_EQ(r.cycles(), 0u);
    EXPECT_EQ(r.hw.log.back(), (RecordingPc::Access{Kind::kOut, 0x61, PC_SOUND::STATE.SAVED_PORT}));
  }
}

TEST(Play, ASilenceOfZeroReturnsAtItsFirstTimeTest) {
  Recorded r;
  VOICE_BLOCK b;
  b.SET_SILENCE({0});
  PLAY(r.hw, b);
  EXPECT_EQ(r.clock_readings(), 2u);  // END_TIME, then the first test
  EXPECT_EQ(r.key_polls(), 0u);
}

TEST(Play, AWaitingKeyEndsEverySilenceAfterItsFirstTimeTestAndStaysWaiting) {
  Recorded r;
  r.dos.key_waiting = true;
  const uint64_t t0 = r.hw.pc.now();
  VOICE_BLOCK b;
  b.SET_SILENCE({10 * 4096});
  for (int round = 1; round <= 3; ++round) {
    PLAY(r.hw, b);
    EXPECT_EQ(r.clock_readings(), 2u * round);
    EXPECT_EQ(r.key_polls(), 1u * round);
  }
  EXPECT_LT(r.hw.pc.now() - t0, 100u);
  EXPECT_TRUE(r.dos.calls_of(platform::dos_fn::kRead).empty());  // the key is not taken
  // Sound does not look at the keyboard: the whole block plays.
  auto s = voice(std::vector<uint8_t>(801, 128), 8000);
  const size_t polls = r.key_polls();
  const uint64_t start = r.hw.pc.now();
  PLAY(r.hw, *s);
  EXPECT_EQ(r.key_polls(), polls);
  EXPECT_NEAR(static_cast<double>(r.hw.pc.now() - start), 800 * 149, 40);
}

// The program's start-up on a virtual PC whose DOS serves its date.
struct Machine {
  Machine(platform::StartTime start, std::unique_ptr<platform::SoundSink> sink)
      : pc(std::move(sink), start), dos(pc), use(dos) {
    TEXT_IO::INITIALIZE();
    PC_SOUND::INITIALIZE(pc);
    CLOCK::INITIALIZE();
    PC_SOUND::PREPARE_TIMER(pc);
  }
  platform::VirtualPc pc;
  MachineDos dos;
  platform::ScopedDos use;
};

TEST(Play, ASilenceEndsAtTheRightTimeAlsoAcrossMidnight) {
  struct Case {
    const char* name;
    double seconds_before_midnight;
    uint8_t end_day;
  };
  const Case cases[] = {{"same day", 20, 14}, {"across midnight", 3, 15}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::DosDate date{1995, 6, 14, 3};
    Machine m(platform::StartTime::before_midnight(date, static_cast<uint64_t>(c.seconds_before_midnight * 1193180)),
              platform::make_discard_sink());
    VOICE_BLOCK b;
    b.SET_SILENCE({5 * 4096});
    const uint64_t start = m.pc.now();
    PLAY(m.pc, b);
    const double took = static_cast<double>(m.pc.now() - start) / 1193180;
    EXPECT_NEAR(took, 5.0, 0.001);
    EXPECT_EQ(m.pc.date().day, c.end_day);
    EXPECT_GT(m.dos.calls_of(platform::dos_fn::kIoctl).size(), 1000u);  // polled throughout
  }
}

// The sound of a voice block, rendered to a WAV file and read back.
TEST(Play, ASineAt8000HzSoundsAsA1kHzToneWithNoCarrierAliasesThenSilence) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("voc-pc-" + std::to_string(getpid()) + ".wav")).string();
  constexpr size_t kSamples = 16001;  // 8000 bytes of codes: 16000 slots of 149 counts
  double start_s = 0, end_s = 0;
  {
    Machine m(platform::StartTime{}, platform::make_sound_file_sink(path));
    m.pc.advance(1193180 / 10);
    std::vector<uint8_t> sine(kSamples);
    for (size_t i = 0; i < kSamples; ++i)
      sine[i] = static_cast<uint8_t>(std::lround(128 + 20 * std::sin(2 * std::numbers::pi * 1000 * i / 8000.0)));
    auto b = voice(sine, 8000);
    start_s = static_cast<double>(m.pc.now()) / 1193180;
    PLAY(m.pc, *b);
    end_s = static_cast<double>(m.pc.now()) / 1193180;
    VOICE_BLOCK pause;
    pause.SET_SILENCE({4096 / 2});
    PLAY(m.pc, pause);
    m.pc.finish();
  }
  const platform::test::Wav w = platform::test::read_wav(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(w.ok);
  ASSERT_EQ(w.rate, 48000);
  const double fs = 48000;
  const auto at = [&](double seconds) { return static_cast<size_t>(seconds * fs); };
  ASSERT_GT(w.samples.size(), at(end_s + 0.45));

  // The strongest component lies within 2 Hz of 1 kHz (the slots run at 8008 a second,
  // so the tone is 1001 Hz).
  const size_t from = at(start_s + 0.25);
  const size_t n = at(1.5);
  double best_hz = 0, best = 0;
  for (double f = 980; f <= 1020; f += 0.1) {
    const double a = platform::test::amplitude_at(w.samples, from, n, f, fs);
    if (a > best) best = a, best_hz = f;
  }
  EXPECT_NEAR(best_hz, 1000, 2);
  const size_t short_n = at(0.05);
  const double tone = platform::test::amplitude_at(w.samples, from, short_n, best_hz, fs);
  for (double f = 50; f < 20000; f += 10) {
    if (std::fabs(f - best_hz) < 60) continue;
    ASSERT_LT(platform::test::amplitude_at(w.samples, from, short_n, f, fs), tone) << f << " Hz";
  }

  // Where a plain 48 kHz sampling would fold the carrier (1,193,180 / 19 Hz) and its
  // harmonics, the level is at least 40 dB below the tone.
  const double carrier = 1193180.0 / 19;
  for (int k = 1; k <= 12; ++k) {
    const double folded = std::fabs(std::remainder(k * carrier, fs));
    const double a = platform::test::amplitude_at(w.samples, from, n, folded, fs);
    EXPECT_LT(platform::test::decibels(a / best), -40) << "harmonic " << k << " folds to " << folded << " Hz";
  }

  // The tone lasts 2n slots of 149 counts: the 1 kHz envelope (one-period windows)
  // crosses half its level that far apart.
  const size_t win = 48;
  std::vector<double> env;
  const size_t hop = 12;
  const size_t lo = at(start_s - 0.05), hi = at(end_s + 0.05);
  for (size_t i = lo; i + win < hi; i += hop) env.push_back(platform::test::amplitude_at(w.samples, i, win, 1001, fs));
  double peak = 0;
  for (double e : env) peak = std::max(peak, e);
  size_t rise = 0, fall = env.size() - 1;
  while (rise < env.size() && env[rise] < peak / 2) ++rise;
  while (fall > 0 && env[fall] < peak / 2) --fall;
  const double measured = static_cast<double>(fall - rise) * hop / fs;
  EXPECT_NEAR(measured, 16000 * 149 / 1193180.0, 0.001);
  EXPECT_NEAR(end_s - start_s, 16000 * 149 / 1193180.0, 0.0002);

  // After the speaker has settled, the silence is digital silence.
  for (size_t i = at(end_s + 0.06); i < at(end_s + 0.45); ++i) ASSERT_EQ(w.samples[i], 0) << "at " << i / fs << " s";
}

}  // namespace
}  // namespace VOC_PC
