#include "platform/sound/speaker_sound.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>

#include "platform/dos/host_dos.h"
#include "platform/dos/process.h"
#include "platform/runtime/program.h"
#include "tests/support/sound_test_support.h"
#include "platform/pc/virtual_pc.h"
#include "platform/sound/device_sink.h"
#include "platform/sound/silent_sinks.h"
#include "platform/sound/sound_file_sink.h"
#include "platform/sound/speaker_record.h"
#include "platform/dos/stdout_writer.h"

namespace platform {
namespace {

using test::amplitude_at;
using test::CaptureSink;
using test::decibels;

// "[i]" on standard output, in one write.
std::string line_of(int i) {
  char line[16];
  std::snprintf(line, sizeof line, "[%d]", i);
  return line;
}
void write_stdout_line(int i) {
  const std::string line = line_of(i);
  ASSERT_EQ(::write(1, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

std::string temp_path(const char* name, const std::string& extension = ".wav") {
  return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()) + extension))
      .string();
}

// The sound file formats by extension.
struct FileKind {
  const char* extension;
  int frame;           // a lossy codec's frame, by which its length may stray; 0: every sample kept
  bool header_counts;  // the header counts the sound written so far
};
const FileKind kFileKinds[] = {
    {".wav", 0, true},      {".flac", 0, false}, {".ogg", 2048, false}, {".opus", 960, false},
    {".mp3", 1152, false}, {".aiff", 0, true},  {".au", 0, true},
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The samples of a sound file as far as libsndfile can read them, whatever its header
// says of their number (a FLAC file being written does not know it yet).
std::vector<int16_t> read_through(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  std::vector<int16_t> out;
  if (!f) return out;
  EXPECT_EQ(info.samplerate, kSinkRate);
  EXPECT_EQ(info.channels, 1);
  std::vector<int16_t> block(4096);
  for (sf_count_t n; (n = sf_read_short(f, block.data(), static_cast<sf_count_t>(block.size()))) > 0;) {
    out.insert(out.end(), block.begin(), block.begin() + n);
  }
  sf_close(f);
  return out;
}

// Full-scale amplitude of the cone for a sine of speaker positions, 0.5 +- 0.4.
double cone_amplitude(double f) {
  SpeakerModel cone;
  std::vector<double> y(kSinkRate);
  for (size_t i = 0; i < y.size(); ++i)
    y[i] = cone.step(0.5 + 0.4 * std::sin(2 * std::numbers::pi * f * static_cast<double>(i) / kSinkRate));
  return amplitude_at(y, kSinkRate / 2, kSinkRate / 2, f, kSinkRate);
}

TEST(SpeakerModel, PassesTheVoiceBandAndRollsOffBelow120HzAndAbove4300Hz) {
  const double ref = cone_amplitude(1000);
  struct Case {
    double hz, low_db, high_db;
  };
  const Case cases[] = {
      {40, -35, -25}, {120, -3.5, -2.5}, {300, -0.2, 0.1}, {1000, 0, 0}, {2000, -0.2, 0.1},
      {4300, -3.6, -2.5}, {12000, -60, -25},
  };
  for (const Case& c : cases) {
    const double db = decibels(cone_amplitude(c.hz) / ref);
    EXPECT_GE(db, c.low_db) << c.hz << " Hz";
    EXPECT_LE(db, c.high_db) << c.hz << " Hz";
  }
}

TEST(SpeakerModel, TheLargestPossibleSwingStaysJustInsideFullScale) {
  // The worst input for one output sample follows the sign of the time-reversed
  // impulse response: it reaches the bound the level is chosen from.
  std::vector<double> h;
  {
    SpeakerModel cone;
    for (int i = 0; i < kSinkRate / 4; ++i) h.push_back(cone.step(i == 0 ? 1.0 : 0.0));
  }
  SpeakerModel cone;
  double last = 0;
  for (size_t i = 0; i < h.size(); ++i) last = cone.step(h[h.size() - 1 - i] > 0 ? 1.0 : 0.0);
  EXPECT_LE(std::fabs(last), 1.0);
  EXPECT_GE(std::fabs(last), 0.9);
  // Square waves of full swing stay well inside.
  for (double f : {50.0, 300.0, 1000.0, 3000.0}) {
    SpeakerModel sq;
    double peak = 0;
    for (int i = 0; i < kSinkRate; ++i) peak = std::max(peak, std::fabs(sq.step(std::fmod(i * f / kSinkRate, 1.0) < 0.5)));
    EXPECT_LT(peak, 1.0) << f << " Hz";
    EXPECT_GT(peak, 0.25) << f << " Hz";
  }
}

TEST(SpeakerModel, TheLevelComesFromTheWholeImpulseResponse) {
  // Half the sum of |h| over one second, at the model's level, is the headroom: a sum
  // cut short while the response is still in the last places would set another level.
  SpeakerModel cone;
  double l1 = 0;
  for (int i = 0; i < kSinkRate; ++i) l1 += std::fabs(cone.step(i == 0 ? 1.0 : 0.0));
  EXPECT_NEAR(0.5 * l1, 0.97, 1e-13);
}

// Holds the speaker in `cycle`-count cycles, `on` counts on, for `counts` clocks.
void pulse(VirtualPc& pc, uint64_t counts, int cycle, int on) {
  const uint64_t end = pc.now() + counts;
  while (pc.now() < end) {
    for (int j = 0; j < cycle; ++j) pc.out(port::kSpeaker, j < on ? 0x4E : 0x4C);
  }
}

// The speaker's on-time from `x` until `y`, summed from the record's stretches of "on".
int64_t on_between(SpeakerRecord& r, int64_t x, int64_t y) {
  const int64_t* t = r.times();
  int64_t on = 0;
  for (size_t i = 0; i < r.count(); ++i) {
    if (r.on_from(i)) on += std::max<int64_t>(0, std::min(t[i + 1], y) - std::max(t[i], x));
  }
  return on;
}

TEST(SpeakerRecord, KeepsEveryTurnAndWhichWayItGoesAcrossHandOversAndForgetting) {
  // On 100-200, 1000-1007, 1014-1028, 6000-6010, handed over in parts that end
  // with the speaker on as well as off (and an empty one), each counted from its own
  // base.
  SpeakerRecord r;
  const uint32_t first[] = {100, 200, 1000}, second[] = {7}, third[] = {4, 18, 4990}, fourth[] = {10};
  r.append(first, 3, 0);
  r.append(second, 1, 1000);
  r.append(nullptr, 0, 1007);
  r.append(third, 3, 1010);
  r.append(fourth, 1, 6000);
  ASSERT_EQ(r.count(), 9u);
  const struct {
    int64_t x, on;  // the on-time before x
  } cases[] = {{50, 0},     {150, 50},   {200, 100},  {999, 100},  {1003, 103},
               {1010, 107}, {1020, 113}, {5000, 121}, {6005, 126}, {9000, 131}};
  for (const auto& c : cases) EXPECT_EQ(on_between(r, SpeakerRecord::kLongAgo, c.x), c.on) << c.x;
  // What the sound chain no longer needs is forgotten; what is left still adds up
  // between any two times after it, and so do turns that come later.
  r.forget(3);
  EXPECT_EQ(r.count(), 6u);
  for (const auto& c : cases) {
    for (const auto& d : cases) {
      if (c.x >= 1000 && d.x >= c.x) {
        EXPECT_EQ(on_between(r, c.x, d.x), d.on - c.on) << c.x << " to " << d.x;
      }
    }
  }
  const uint32_t later[] = {500, 600};
  r.append(later, 2, 9000);
  EXPECT_EQ(on_between(r, 9000, 9550), 50);
  EXPECT_EQ(on_between(r, 5000, 20000), 131 - 121 + 100);
  EXPECT_EQ(r.times()[r.count()], SpeakerRecord::kFarFuture);
  // A hand-over far larger than the room made at the start (on 10 of every 20 units
  // from 20000 on): the record grows, and keeps what it had.
  std::vector<uint32_t> many(200'000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint32_t>(10 * i);
  const size_t before = r.count();
  r.append(many.data(), many.size(), 20'000);
  ASSERT_EQ(r.count(), before + many.size());
  EXPECT_EQ(on_between(r, 5000, 20'000), 131 - 121 + 100);
  EXPECT_EQ(on_between(r, 20'000, 20'000 + 10 * 200'000), 10 * 100'000);
  EXPECT_EQ(on_between(r, 20'000 + 10 * 100'000, 20'000 + 10 * 100'000 + 25), 15);
  EXPECT_EQ(r.times()[r.count()], SpeakerRecord::kFarFuture);
}

TEST(SpeakerRecord, EachWindowGetsExactlyTheOnTimeInsideIt) {
  // Against the on-time summed stretch by stretch straight from the turns, for windows
  // wider than their step (as on the fast machine), as wide (xt) and narrower, and
  // five steps wide; for dense turns, for turns on the windows' ends, for stretches
  // far longer than a window, and for a record that ends with the speaker on. The
  // windows are asked for in batches that cross the chunks worked in, as the sound
  // chain asks for them.
  constexpr int64_t kStep = 100;
  std::mt19937 rng(11);
  std::vector<int64_t> dense;
  for (int64_t t = 37; t < 60'000; t += 1 + static_cast<int64_t>(rng() % 60)) dense.push_back(t);
  std::vector<int64_t> on_the_ends;
  for (int64_t t = 0; t < 60'000; t += 50) on_the_ends.push_back(t);
  std::vector<int64_t> long_stretches = {250, 9'999, 10'000, 10'001, 30'000};  // on from 30000 to the end
  struct Case {
    const char* what;
    const std::vector<int64_t>& turns;
  };
  const Case cases[] = {{"dense", dense}, {"on the ends", on_the_ends}, {"long stretches", long_stretches}};
  for (const Case& c : cases) {
    for (int64_t window : {150, 100, 40, 500}) {
      SCOPED_TRACE(std::string(c.what) + ", window " + std::to_string(window));
      SpeakerRecord r;
      const std::vector<uint32_t> turns(c.turns.begin(), c.turns.end());  // counted from 0
      r.append(turns.data(), turns.size(), 0);
      const int64_t start = -window / 2;
      const size_t count = 600;
      std::vector<float> got(count);
      size_t first = 0;
      for (size_t done = 0; done < count;) {
        const size_t n = std::min<size_t>(count - done, 97 + done % 300);
        integrate_windows<kStep>(r.times(), r.on_from(0), first, start + static_cast<int64_t>(done) * kStep, n, window,
                                 1.0f, got.data() + done);
        done += n;
      }
      for (size_t w = 0; w < count; ++w) {
        const int64_t s = start + static_cast<int64_t>(w) * kStep, e = s + window;
        int64_t want = 0;
        for (size_t i = 0; i < c.turns.size(); i += 2) {
          const int64_t a = c.turns[i], b = i + 1 < c.turns.size() ? c.turns[i + 1] : INT64_MAX;
          want += std::max<int64_t>(0, std::min(b, e) - std::max(a, s));
        }
        ASSERT_EQ(got[w], static_cast<float>(want)) << "window " << w;
      }
    }
  }
}

TEST(SpeakerSound, ThePulseCarrierDoesNotAliasIntoTheAudioBand) {
  // A steady carrier at 1,193,180 / 19 = 62.8 kHz, as PC_SOUND makes it, for every
  // duty: a plain 48 kHz sampling would fold it and its harmonics to 14799, 18402,
  // 3603, 11196 Hz ... Here only the step at its start and end may be heard.
  for (int on : {1, 8, 10, 15}) {
    std::vector<int16_t> out;
    {
      VirtualPc pc(std::make_unique<CaptureSink>(out));
      pc.hold_interrupts();  // no timer interrupt lengthens a cycle
      pulse(pc, timing::kPitHz, 19, on);
    }
    ASSERT_GE(out.size(), size_t{kSinkRate});
    for (double f : {14799.0, 18402.0, 3603.0, 11196.0, 7603.0, 22005.0}) {
      EXPECT_LT(amplitude_at(out, kSinkRate / 4, kSinkRate / 2, f, kSinkRate), 1.0) << on << "/19 at " << f << " Hz";
    }
    // After the start's step has decayed, the mean level is digital silence.
    for (size_t i = kSinkRate / 4; i < kSinkRate * 3 / 4; ++i) ASSERT_LE(std::abs(out[i]), 1) << i;
  }
}

TEST(SpeakerSound, SoundKeepsItsTimeAndLevelThroughTheResampler) {
  // A 1 kHz square wave of full swing (597 counts on, 596 off), starting at 0.25 s.
  std::vector<int16_t> out;
  uint64_t end_counts = 0;
  {
    VirtualPc pc(std::make_unique<CaptureSink>(out));
    pc.advance(timing::kPitHz / 4);
    const uint64_t end = pc.now() + timing::kPitHz / 2;
    while (pc.now() < end) {
      pc.out(port::kSpeaker, 0x4E);
      pc.advance(596);
      pc.out(port::kSpeaker, 0x4C);
      pc.advance(595);
    }
    pc.advance(timing::kPitHz / 4);
    end_counts = pc.now();
  }
  // Everything up to the end of virtual time, and nothing more than the resampler's tail.
  const double expected = static_cast<double>(end_counts) * kSinkRate / timing::kPitHz;
  EXPECT_NEAR(static_cast<double>(out.size()), expected, 64);
  // The first step shows at 0.25 s, delayed by the cone by well under a millisecond.
  size_t first = 0;
  while (first < out.size() && std::abs(out[first]) < 2000) ++first;
  EXPECT_NEAR(static_cast<double>(first), kSinkRate / 4, 20);
  for (size_t i = 0; i < kSinkRate / 4; ++i) ASSERT_EQ(out[i], 0) << i;
  // Once the step at its end has decayed, the rest that follows is digital silence:
  // nothing of the sound before is left in the speaker's record.
  for (size_t i = kSinkRate * 3 / 4 + kSinkRate / 20; i < out.size(); ++i) ASSERT_LE(std::abs(out[i]), 1) << i;
  // The fundamental of a full-swing square wave: 4/pi of half the swing, at the
  // level of the cone.
  SpeakerModel cone;
  const double want = 4 / std::numbers::pi * 0.5 * cone.gain() * 32767;
  const double got = amplitude_at(out, kSinkRate * 3 / 8, kSinkRate / 4, 1000.6, kSinkRate);
  EXPECT_NEAR(decibels(got / want), 0, 0.5);
}

TEST(SoundFileSink, TheFileIsAValidWavWhileItIsWrittenAndCompleteWhenFinished) {
  const std::string path = temp_path("wav-sink");
  auto sink = make_sound_file_sink(path);
  std::vector<int16_t> ramp(60000);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i % 30000 - 15000);
  EXPECT_TRUE(sink->write(ramp.data(), ramp.size()));
  const test::Wav partial = test::read_wav(path);
  ASSERT_TRUE(partial.ok);
  EXPECT_EQ(partial.rate, 48000);
  EXPECT_EQ(partial.channels, 1);
  // A WAV file with room kept for a 64-bit size (extensible format and a JUNK chunk).
  EXPECT_EQ(partial.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16);
  EXPECT_GT(partial.samples.size(), 0u);
  EXPECT_TRUE(sink->finish());
  const test::Wav full = test::read_wav(path);
  ASSERT_TRUE(full.ok);
  EXPECT_EQ(full.samples, ramp);
  std::filesystem::remove(path);
  EXPECT_THROW(make_sound_file_sink("/nonexistent-dir/x.wav"), SoundError);
}

TEST(SoundFileSink, EveryFormatCanBeReadWhileItIsWrittenAndIsCompleteWhenFinished) {
  std::vector<int16_t> tone(3 * kSinkRate);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(8000 * std::sin(0.13 * static_cast<double>(i)));
  // What the file held before: nothing (a new file), more bytes than the sound file
  // will have, fewer. None of it is ever read as sound, and the file ends as a new one.
  const std::string longer(tone.size() * 4 + 4097, '\x55');
  const std::string before[] = {"", longer, "short"};
  for (const FileKind& kind : kFileKinds) {
    std::string fresh;
    for (const std::string& held : before) {
      SCOPED_TRACE(std::string(kind.extension) + " over " + std::to_string(held.size()) + " bytes");
      const std::string path = temp_path("wav-sink-read", kind.extension);
      if (!held.empty()) std::ofstream(path, std::ios::binary) << held;
      auto sink = make_sound_file_sink(path);
      EXPECT_EQ(read_through(path).size(), 0u);
      EXPECT_TRUE(sink->write(tone.data(), tone.size()));
      // Up to the last complete frame or page; all of it where the header counts it.
      const std::vector<int16_t> partial = read_through(path);
      EXPECT_GT(partial.size(), 0u);
      EXPECT_LE(partial.size(), tone.size());
      if (kind.header_counts) {
        EXPECT_EQ(partial, tone);
      }
      EXPECT_TRUE(sink->finish());
      const std::vector<int16_t> full = read_through(path);
      if (kind.frame == 0) {
        EXPECT_EQ(full, tone);
      } else {
        EXPECT_NEAR(static_cast<double>(full.size()), static_cast<double>(tone.size()), kind.frame);
      }
      if (held.empty()) fresh = slurp(path);
      EXPECT_TRUE(slurp(path) == fresh);
      std::filesystem::remove(path);
    }
  }
}

TEST(SpeakerSound, ASoundCutOffRingsOutToRestWithoutAStep) {
  // A full-swing square wave stopped in mid-cycle, with no rest after it: the render
  // goes on with the speaker at rest until the cone has settled.
  for (int on : {9, 15, 19}) {
    std::vector<int16_t> out;
    uint64_t end_counts = 0;
    {
      VirtualPc pc(std::make_unique<CaptureSink>(out));
      pulse(pc, timing::kPitHz / 4, 19, on);
      for (int i = 0; i < 50; ++i) pulse(pc, 600, 1193, 597);
      end_counts = pc.now();
    }
    SCOPED_TRACE(on);
    test::expect_ends_at_rest(out);
    const double sound = static_cast<double>(end_counts) * kSinkRate / timing::kPitHz;
    EXPECT_GT(static_cast<double>(out.size()), sound + kSinkRate / 200) << "the ring-out follows the sound";
    EXPECT_LT(static_cast<double>(out.size()), sound + kSinkRate / 10) << "and is short";
    int step = 0;
    for (size_t i = out.size() - kSinkRate / 50; i < out.size(); ++i) step = std::max(step, std::abs(out[i] - out[i - 1]));
    EXPECT_LE(step, 64) << "the last 20 ms decay smoothly";
  }
}

TEST(SpeakerSound, SoundWorkedOutAheadOfTheMachineIsTheSameSoundInTheSameOrder) {
  // For a file the sound is integrated, resampled, filtered and written on threads of
  // its own, in hand-overs of some 330 ms; for a device, on the machine's thread as it
  // goes. Both give the same samples and one finish: for no sound at all, for less
  // than one hand-over, and for many with a part left over.
  struct Case {
    const char* what;
    uint64_t tone_counts;  // a pulse carrier of changing duty, then ...
    int squares;           // ... cycles of a 1 kHz square wave, then a rest
  };
  const Case cases[] = {{"nothing", 0, 0}, {"a short sound", 30'000, 3}, {"many hand-overs", 1'500'000, 700}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> paced, ahead;
    int paced_finished = 0, ahead_finished = 0, paced_elsewhere = 0, ahead_elsewhere = 0;
    for (bool is_paced : {true, false}) {
      auto sink = std::make_unique<CaptureSink>(is_paced ? paced : ahead, is_paced);
      CaptureSink& seen = *sink;
      VirtualPc pc(std::move(sink));  // owns the sink
      for (uint64_t done = 0; done < c.tone_counts; done += 20'000) pulse(pc, 20'000, 19, 1 + done / 20'000 % 18);
      for (int i = 0; i < c.squares; ++i) pulse(pc, 1193, 1193, 597);
      pc.advance(5'000);
      pc.finish();
      (is_paced ? paced_finished : ahead_finished) = seen.finished;
      (is_paced ? paced_elsewhere : ahead_elsewhere) = seen.writes_from_elsewhere;
    }
    EXPECT_EQ(paced_finished, 1);
    EXPECT_EQ(ahead_finished, 1);
    EXPECT_EQ(paced_elsewhere, 0) << "a paced sink is written from the machine's thread";
    if (c.squares > 100) {
      EXPECT_GT(ahead_elsewhere, 0) << "ahead, the sink is written from the threads' last stage";
    }
    ASSERT_EQ(ahead.size(), paced.size());
    EXPECT_TRUE(ahead == paced);
    if (c.tone_counts) {
      EXPECT_GT(*std::max_element(ahead.begin(), ahead.end()), 1000);
    }
  }
}

// A sink whose writes fail from the `fail_at`th on; it counts every call.
class FailingSink final : public SoundSink {
 public:
  FailingSink(int fail_at, bool paced) : fail_at_(fail_at), paced_(paced) {}
  bool write(const int16_t*, size_t) override { return ++writes < fail_at_; }
  bool finish() override {
    ++finished;
    return true;
  }
  bool paced() const override { return paced_; }
  std::string failure_report() const override { return "no room"; }
  int writes = 0;
  int finished = 0;

 private:
  int fail_at_;
  bool paced_;
};

TEST(SpeakerRender, AFailedWriteIsKeptForTheMachinesThreadAndTheSinkIsGivenNoMore) {
  // Paced, the writes come from the machine's thread; ahead of the machine, from the
  // threads' last stage, one a hand-over. Either way the failure is a value the render
  // keeps, the process goes on, and the sink is neither written again nor finished.
  for (bool paced : {true, false}) {
    SCOPED_TRACE(paced ? "paced" : "ahead");
    auto sink = std::make_unique<FailingSink>(3, paced);
    FailingSink& seen = *sink;
    SpeakerRender render(std::move(sink), models::kFast.render_window);
    SpeakerPort port;
    int64_t at = 0;
    const auto flush = static_cast<int64_t>(timing::kFlushCounts * timing::kFine);
    for (int take = 0; take < 6 * SpeakerRender::kTakesPerJob; ++take) {
      for (int i = 0; i < 8; ++i) port.write(i % 2 ? 0x4E : 0x4C, at + i * flush / 8);
      at += flush;
      render.take(port, at, at);
    }
    render.finish();
    ASSERT_NE(render.failure(), nullptr);
    EXPECT_EQ(render.failure()->report, "no room");
    EXPECT_EQ(seen.writes, 3) << "no write after the one that failed";
    EXPECT_EQ(seen.finished, 0);
  }
}

// A child process that runs `body` under a file-size limit of `limit` bytes, then
// exits with status 0. Returns its exit status and what it wrote to standard output.
template <class Body>
std::pair<int, std::string> in_child(rlim_t limit, Body body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, ""};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    install_signal_handlers();
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    body();
    exit_program(0);
  }
  close(pipe_fds[1]);
  std::string out;
  char buf[512];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), out};
}

// A child process that writes `seconds` of a level to a WAV sink under a file-size
// limit of `limit` bytes.
std::pair<int, std::string> write_wav_in_child(const std::string& path, rlim_t limit, int seconds) {
  return in_child(limit, [&] {
    // As the sink's owner does: a failure ends the program with the sink's report.
    SoundFileSink sink(path);
    std::vector<int16_t> second(kSinkRate, 1000);
    bool written = sink.begin();
    for (int i = 0; i < seconds && written; ++i) written = sink.write(second.data(), second.size());
    if (!written || !sink.finish()) {
      write_stdout(sink.failure_report());
      exit_program(1);
    }
  });
}


TEST(SoundFileSinkFaults, AFailedWriteRemovesTheFileSaysSoAndEndsWithStatusOne) {
  // Under a file-size limit: the first write of the header, the sound, or the header's
  // last update fails or falls short.
  struct Case {
    rlim_t limit;
    int seconds;
    const char* name;
  };
  const Case cases[] = {
      {0, 1, "no room for the header"},
      {20, 1, "the header cut short"},
      {kSinkRate * 2 * 3 + 10, 5, "in the middle of the sound"},
      {kSinkRate * 2 * 5 + 30, 5, "the last samples cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("wav-full");
    const auto [status, out] = write_wav_in_child(path, c.limit, c.seconds);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "\r\nSorry, can't write file " + path);
    EXPECT_FALSE(std::filesystem::exists(path)) << "the incomplete file is removed";
    std::filesystem::remove(path);
  }
  // With room enough the same run succeeds, quietly.
  const std::string path = temp_path("wav-room");
  const auto [status, out] = write_wav_in_child(path, RLIM_INFINITY, 5);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(test::read_wav(path).samples.size(), size_t{5 * kSinkRate});
  std::filesystem::remove(path);
}

TEST(SoundFileSinkFaults, AWriteThatFailsAheadOfTheMachineIsReportedOnceAndEndsTheRun) {
  // The sound written on the threads ahead of the machine, under a file-size limit
  // that is reached after some seconds, at the end, or not at all: the machine's
  // thread says so once, after what it printed itself, and ends with status 1.
  struct Case {
    rlim_t limit;
    const char* name;
    int status;
  };
  const Case cases[] = {
      {kSinkRate * 2 * 3, "after three seconds", 1},
      {kSinkRate * 2 * 19, "in the last hand-overs", 1},
      {RLIM_INFINITY, "with room enough", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("wav-ahead");
    const auto [status, out] = in_child(c.limit, [&] {
      VirtualPc pc(make_sound_file_sink(path));
      // 20 s of sound, a line of the machine's own after every half second.
      for (int i = 0; i < 40; ++i) {
        pulse(pc, timing::kPitHz / 2, 19, 1 + i % 18);
        write_stdout_line(i);
      }
      pc.finish();
    });
    EXPECT_EQ(status, c.status);
    std::string lines;
    for (int i = 0; i < 40; ++i) lines += line_of(i);
    const std::string message = "\r\nSorry, can't write file " + path;
    if (c.status == 0) {
      EXPECT_EQ(out, lines);
      EXPECT_GE(test::read_wav(path).samples.size(), size_t{20 * kSinkRate}) << "all of it, and the ring-out";
    } else {
      ASSERT_GE(out.size(), message.size());
      EXPECT_EQ(out.substr(out.size() - message.size()), message) << "the message is the last thing printed";
      EXPECT_EQ(out.find(message), out.size() - message.size()) << "and printed once";
      const std::string before = out.substr(0, out.size() - message.size());
      EXPECT_EQ(lines.rfind(before, 0), 0u) << "the machine's own lines stop";
      if (c.limit < kSinkRate * 2 * 10) {
        EXPECT_LT(before.size(), lines.size() / 2) << "soon after the failure, not at the end of the sound";
      }
      EXPECT_FALSE(std::filesystem::exists(path)) << "the incomplete file is removed";
    }
    std::filesystem::remove(path);
  }
}

TEST(SoundFileSinkFaults, NothingIsWrittenOrLeftBeforeBegin) {
  // A file that was not there is removed again; one that was stays as it was.
  const std::string path = temp_path("wav-unused");
  {
    SoundFileSink sink(path);
    EXPECT_TRUE(std::filesystem::exists(path));
    std::vector<int16_t> some(1000, 5);
    EXPECT_TRUE(sink.write(some.data(), some.size()));
    EXPECT_TRUE(sink.finish());
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  std::ofstream(path) << "keep me";
  {
    SoundFileSink sink(path);
    sink.abandon();
  }
  {
    SoundFileSink sink(path);
  }
  EXPECT_EQ(slurp(path), "keep me");
  // Samples written before begin() come first in the file.
  {
    SoundFileSink sink(path);
    std::vector<int16_t> early(300, 7), late(200, -7);
    EXPECT_TRUE(sink.write(early.data(), early.size()));
    EXPECT_TRUE(sink.begin());
    EXPECT_TRUE(sink.write(late.data(), late.size()));
    EXPECT_TRUE(sink.finish());
  }
  const test::Wav w = test::read_wav(path);
  ASSERT_EQ(w.samples.size(), 500u);
  EXPECT_EQ(w.samples[299], 7);
  EXPECT_EQ(w.samples[300], -7);
  std::filesystem::remove(path);
}

TEST(SoundFileSinkFaults, AFifoOrADirectoryIsRefusedAtOnce) {
  const std::string fifo = temp_path("wav-fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(SoundFileSink{fifo}, SoundError) << "no reader";
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_THROW(SoundFileSink{fifo}, SoundError) << "with a reader";
  close(reader);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  std::filesystem::remove(fifo);
  EXPECT_THROW(SoundFileSink{std::filesystem::temp_directory_path().string()}, SoundError);
  EXPECT_THROW(SoundFileSink{"/nonexistent-dir/x.wav"}, SoundError);
}

TEST(SoundFileSinkFaults, SoundPast4GiBIsCountedInFullAsRf64) {
  // 2^31 + 48000 samples: more data than a WAV header's 32-bit sizes can count.
  const std::string path = temp_path("wav-rf64");
  constexpr uint64_t kSeconds = (uint64_t{1} << 31) / kSinkRate + 2;
  constexpr uint64_t kBytes = kSeconds * kSinkRate * 2;
  const auto space = std::filesystem::space(std::filesystem::path(path).parent_path());
  if (space.available < kBytes + (uint64_t{2} << 30)) GTEST_SKIP() << "needs 6 GiB of free space in the temporary folder";
  {
    SoundFileSink sink(path, false);
    EXPECT_TRUE(sink.begin());
    std::vector<int16_t> second(kSinkRate);
    for (uint64_t i = 0; i < kSeconds; ++i) {
      second[0] = static_cast<int16_t>(i);  // marks each second
      EXPECT_TRUE(sink.write(second.data(), second.size()));
    }
    EXPECT_TRUE(sink.finish());
  }
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_RF64);
  EXPECT_EQ(static_cast<uint64_t>(info.frames), kSeconds * kSinkRate);
  // The last second is where it belongs.
  sf_seek(f, static_cast<sf_count_t>((kSeconds - 1) * kSinkRate), SEEK_SET);
  int16_t first = 0;
  EXPECT_EQ(sf_read_short(f, &first, 1), 1);
  EXPECT_EQ(first, static_cast<int16_t>(kSeconds - 1));
  sf_close(f);
  // soxi, where it is installed, reads the same length.
  if (std::system("command -v soxi >/dev/null 2>&1") == 0) {
    FILE* p = popen(("soxi -s " + path).c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[64] = {};
    EXPECT_NE(fgets(line, sizeof line, p), nullptr);
    pclose(p);
    EXPECT_EQ(std::strtoull(line, nullptr, 10), kSeconds * kSinkRate) << line;
  }
  std::filesystem::remove(path);
}

TEST(SoundFileSinkFaults, AiffSoundPastWhatItsHeaderCountsFailsAsAFullDiskDoes) {
  // An AIFF file counts its bytes in 32 bits: 4 GiB of sound would be counted wrong.
  const std::string path = temp_path("wav-aiff-4g", ".aiff");
  constexpr int kSeconds = (int64_t{1} << 31) / kSinkRate + 2;
  const auto space = std::filesystem::space(std::filesystem::path(path).parent_path());
  if (space.available < (uint64_t{6} << 30)) GTEST_SKIP() << "needs 6 GiB of free space in the temporary folder";
  const auto [status, out] = write_wav_in_child(path, RLIM_INFINITY, kSeconds);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "\r\nSorry, can't write file " + path);
  EXPECT_FALSE(std::filesystem::exists(path)) << "the file that could not be counted is removed";
  std::filesystem::remove(path);
}

// The ways out of a program that renders to a WAV file, in a child process.
enum class WayOut { kExit, kCtrlC, kTerm, kUnhandledError };

[[noreturn]] void child(const std::string& path, WayOut way) {
  install_signal_handlers();
  static VirtualPc* machine = nullptr;
  VirtualPc pc(make_sound_file_sink(path));
  machine = &pc;
  HostDos::Options options;
  options.machine = &pc;
  options.keyboard = false;
  HostDos host(options);
  ScopedDos use_dos(host);
  if (way == WayOut::kUnhandledError) {
    run_main([] {
      pulse(*machine, timing::kPitHz / 2, 19, 9);
      throw CONSTRAINT_ERROR(7);
    });
  }
  pulse(pc, timing::kPitHz / 2, 19, 9);
  if (way == WayOut::kExit) exit_program(0);
  raise(way == WayOut::kCtrlC ? SIGINT : SIGTERM);
  for (;;) pulse(pc, timing::kPitHz, 19, 9);  // the next chunk notices the signal
}

TEST(SoundFileSink, TheFileIsCompleteOnEveryWayOut) {
  struct Case {
    WayOut way;
    const char* name;
    int status;   // exit status, or -signal
  };
  const Case cases[] = {
      {WayOut::kExit, "exit", 0},
      {WayOut::kCtrlC, "ctrl-c", 1},
      {WayOut::kTerm, "sigterm", -SIGTERM},
      {WayOut::kUnhandledError, "unhandled error", 5},
  };
  for (const FileKind& kind : kFileKinds) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(kind.extension) + " " + c.name);
      const std::string path = temp_path("wav-exit", kind.extension);
      std::fflush(nullptr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        freopen("/dev/null", "w", stdout);
        child(path, c.way);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      if (c.status >= 0) {
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status);
      } else {
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), -c.status);
      }
      const test::Wav w = test::read_wav(path);
      ASSERT_TRUE(w.ok);
      // Half a second of sound, up to the chunk that noticed the signal, and the cone's
      // ring-out to rest after the sound that was cut off (a lossy codec's length
      // within a frame of that).
      EXPECT_GE(w.samples.size() + kind.frame, size_t{kSinkRate / 2});
      EXPECT_LE(w.samples.size(), size_t{kSinkRate / 2 + 400 + kSinkRate / 10} + kind.frame);
      if (kind.frame == 0) {
        test::expect_ends_at_rest(w.samples);
      } else {
        // At rest within the codec's noise, far below any click.
        ASSERT_GE(w.samples.size(), size_t{kSinkRate / 100});
        for (size_t i = w.samples.size() - kSinkRate / 100; i < w.samples.size(); ++i) {
          ASSERT_LE(std::abs(w.samples[i]), 64) << "sample " << i << " of " << w.samples.size();
        }
      }
      std::filesystem::remove(path);
    }
  }
}

TEST(DeviceSink, WithoutADeviceOneLineSaysSoAndTheSoundIsPacedByTheHostClock) {
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  unsetenv("PULSE_SERVER");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  auto sink = make_device_sink("tapescan");
  sink->start();
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  ASSERT_NE(err.find("the sound goes nowhere"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_EQ(err.rfind("tapescan: ", 0), 0u) << err;

  // Half a second of samples takes the host clock's half second, less the lead.
  std::vector<int16_t> chunk(480);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(sink->write(chunk.data(), chunk.size()));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 0.38);
  EXPECT_LE(took, 0.6);
}

// SDL's disk driver stands for the device: it takes the queue a buffer at a time, at a
// device's pace, and writes every buffer it takes to a file.
TEST(DeviceSink, EverySampleReachesTheDeviceInOrderWithoutAGapBeforeItCloses) {
  struct Case {
    const char* name;
    size_t samples;
    double least_seconds;  // the writes take at least this long: the device's pace
  };
  const Case cases[] = {
      {"shorter than the lead: finish() starts the device", kSinkRate / 100, 0},
      {"a second: paced by the device, at most its lead ahead", kSinkRate, 0.7},
  };
  const char* const driver = std::getenv("SDL_AUDIODRIVER");
  const std::string before = driver ? driver : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = temp_path("device-disk", ".raw");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    auto sink = make_device_sink("tapescan");
    testing::internal::CaptureStderr();
    sink->start();
    const std::string err = testing::internal::GetCapturedStderr();  // the driver names its file there
    EXPECT_EQ(err.find("no sound device"), std::string::npos) << err;

    // No two neighbours alike, none of them silence.
    std::vector<int16_t> sound(c.samples);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>(1 + i % 30011);
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < sound.size(); i += 480) EXPECT_TRUE(sink->write(sound.data() + i, std::min<size_t>(480, sound.size() - i)));
    const double wrote = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(sink->finish());
    sink.reset();
    if (driver) {
      setenv("SDL_AUDIODRIVER", before.c_str(), 1);
    } else {
      unsetenv("SDL_AUDIODRIVER");
    }
    unsetenv("SDL_DISKAUDIOFILE");

    const std::string bytes = slurp(path);
    std::filesystem::remove(path);
    std::vector<int16_t> played(bytes.size() / 2);
    std::memcpy(played.data(), bytes.data(), played.size() * 2);
    const auto first = std::find_if(played.begin(), played.end(), [](int16_t v) { return v != 0; });
    ASSERT_GE(played.end() - first, static_cast<ptrdiff_t>(sound.size())) << "the sound reached the device to its end";
    const auto differ = std::mismatch(sound.begin(), sound.end(), first).first;
    EXPECT_EQ(differ - sound.begin(), static_cast<ptrdiff_t>(sound.size())) << "the sound as written, without a gap";
    EXPECT_TRUE(std::all_of(first + static_cast<ptrdiff_t>(sound.size()), played.end(), [](int16_t v) { return v == 0; }))
        << "silence after it";
    EXPECT_GE(wrote, c.least_seconds);
    EXPECT_LE(wrote, c.least_seconds + 0.5);
  }
}

}  // namespace
}  // namespace platform
