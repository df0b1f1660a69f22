// Speaker playback benchmarks.
//
//   HALVE              ns per sample of a 20000-sample block (counter ns_per_sample)
//   Render60s/...      60 s of 22050 Hz voice data through the virtual PC, as the
//                      WAV program renders it: x_real_time = seconds of sound per
//                      second of wall time (goal: at least 300)
//   Machine60s         the same 60 s into a discarding sink, timed by the CPU time of
//                      the machine's own thread alone (the driver on the virtual PC;
//                      the sound chain runs ahead on threads of its own): the pace
//                      that sets the render's
//   DriverFloor60s     the same 60 s played by the system's own code on hardware that
//                      does nothing but keep channel 0's count (one count an access,
//                      as on the default model): no speaker record, no events, no
//                      sound. The least that any machine can take; Machine60s is
//                      this and the devices
//   SoundChain60s      60 s of speaker positions (96 kHz) through the resampler, the
//                      cone and the output stage into a discarding sink, without the
//                      machine: the pace of the sound chain alone
//   Cone60s            60 s of resampled positions (48 kHz) through the cone's filters
//                      alone, in the runs that the resampler gives: ns per sample, the
//                      least the render of a long sound can take per sample, as the
//                      filters' order sets the bytes and each sample waits for the one
//                      before
//   Resample60s        60 s of positions (96 kHz) through the resampler alone: ns per
//                      48 kHz sample
//   RealTime           5 s of the same data paced by the silent sink, as the program
//                      runs without a sound device: cpu_percent = CPU time / wall time
//
// Run: build/bench/speaker_bench   (or --benchmark_filter=Render for one group)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "dos/text_io.h"
#include "platform/pc/installed_pc.h"
#include "platform/pc/built_in_pc.h"
#include "platform/dos/fake_dos.h"
#include "platform/pc/virtual_pc.h"
#include "platform/sound/integrate_stage.h"
#include "platform/sound/silent_sinks.h"
#include "platform/sound/sound_file_sink.h"
#include "speaker/voc_pc.h"

namespace {

constexpr int kRate = 22050;

// Voice-like test data: a few formant-like partials under a syllable envelope, with
// a little noise.
std::vector<uint8_t> voice_data(double seconds) {
  std::vector<uint8_t> v(static_cast<size_t>(seconds * kRate));
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0, 3);
  for (size_t i = 0; i < v.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.1 * t);
    const double s = 40 * std::sin(2 * std::numbers::pi * 180 * t) + 25 * std::sin(2 * std::numbers::pi * 730 * t) +
                     12 * std::sin(2 * std::numbers::pi * 2100 * t);
    v[i] = static_cast<uint8_t>(std::clamp(std::lround(128 + envelope * s + noise(rng)), 0L, 255L));
  }
  return v;
}

void fill(VOC_DATA::VOICE_BLOCK& b, const uint8_t* data, size_t n) {
  b.SET_VOICE(VOC_DATA::BLOCK_KIND::VOICE_DATA, static_cast<long long>(n), kRate, VOC_DATA::PACKING::UNPACKED);
  std::copy(data, data + n, b.SAMPLES().begin());
}

void HALVE(benchmark::State& state) {
  const std::vector<uint8_t> data = voice_data(1);
  auto block = std::make_unique<VOC_DATA::VOICE_BLOCK>();
  for (auto _ : state) {
    state.PauseTiming();
    fill(*block, data.data(), VOC_DATA::MAX_CHUNK);
    state.ResumeTiming();
    VOC_PC::HALVE(*block, true);
    benchmark::DoNotOptimize(block->SAMPLES()[0]);
  }
  state.counters["ns_per_sample"] = benchmark::Counter(
      VOC_DATA::MAX_CHUNK, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(HALVE);

// Plays `data` block by block on a fresh virtual PC with the program's start-up (the
// fast model's costs built in, as the programs have them, or as data), the sound chain
// on threads of its own ahead of the machine (as on a machine with cores to spare,
// however busy this one is: the figures are those of one way of running); returns the
// seconds of virtual time rendered.
double play_all(std::unique_ptr<platform::SoundSink> sink, const std::vector<uint8_t>& data, bool built_in = true) {
  platform::FakeDos dos;
  platform::ScopedDos use_dos(dos);
  constexpr auto kThreads = platform::SpeakerSound::Threads::kWheneverTheyStart;
  const auto machine =
      built_in ? platform::make_pc(std::move(sink), platform::StartTime{}, platform::fast_pc(), kThreads)
               : std::make_unique<platform::VirtualPc>(std::move(sink), platform::StartTime{}, platform::fast_pc(), kThreads);
  platform::VirtualPc& pc = *machine;
  platform::ScopedPc use_pc(pc);
  TEXT_IO::INITIALIZE();
  PC_SOUND::INITIALIZE();
  CLOCK::INITIALIZE();
  PC_SOUND::PREPARE_TIMER();
  auto block = std::make_unique<VOC_DATA::VOICE_BLOCK>();
  const uint64_t start = pc.now();
  for (size_t at = 0; at < data.size(); at += VOC_DATA::MAX_CHUNK) {
    fill(*block, data.data() + at, std::min<size_t>(VOC_DATA::MAX_CHUNK, data.size() - at));
    VOC_PC::PLAY(*block);
  }
  const double seconds = static_cast<double>(pc.now() - start) / platform::timing::kPitHz;
  pc.finish();
  return seconds;
}

std::string wav_path() {
  return (std::filesystem::temp_directory_path() / ("speaker-bench-" + std::to_string(getpid()) + ".wav")).string();
}

// range(0): 0 = no file (the emulation and sound pipeline alone), 1 = WAV with the
// header kept current, 2 = WAV finished only at the end. Each render makes a new file
// (the last one is removed before it, untimed): over an old one, the file system's
// work of replacing it would be timed too (ext4 writes out a file emptied and written
// anew when it is closed: some 0.5 ms of the close, and 1.06 of the render's time).
void Render60s(benchmark::State& state) {
  const std::vector<uint8_t> data = voice_data(60);
  const std::string path = wav_path();
  double sound = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
    auto sink = state.range(0) == 0 ? platform::make_discard_sink() : platform::make_sound_file_sink(path, state.range(0) == 1);
    sound += play_all(std::move(sink), data);
  }
  std::filesystem::remove(path);
  state.counters["x_real_time"] = benchmark::Counter(sound, benchmark::Counter::kIsRate);
  state.SetLabel(state.range(0) == 0 ? "no file" : state.range(0) == 1 ? "wav, header current" : "wav, header at end");
}
// (As many renders as Machine60s takes, so that the two are averaged alike: with three,
// a render that a busy machine held up moved the mean by a third of its delay.)
BENCHMARK(Render60s)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The counters of a run that made `sound` seconds in `cpu` seconds of one thread: the
// multiple of real time, and the time a pattern cycle of the default model took.
void set_pace(benchmark::State& state, double sound, double cpu) {
  state.counters["x_real_time"] = sound / cpu;
  state.counters["ns_per_cycle"] =
      1e9 * cpu / (sound * platform::timing::kPitHz * platform::timing::kFine / platform::fast_pc().pattern_cycle());
}

// range(0): 1 = the model's costs built in (BuiltInPc), 0 = the same costs as data.
void Machine60s(benchmark::State& state) {
  const std::vector<uint8_t> data = voice_data(60);
  double sound = 0, cpu = 0;
  for (auto _ : state) {
    const double c0 = thread_cpu_seconds();
    sound += play_all(platform::make_discard_sink(), data, state.range(0) == 1);
    cpu += thread_cpu_seconds() - c0;
  }
  set_pace(state, sound, cpu);
  state.SetLabel(state.range(0) == 1 ? "costs built in" : "costs as data");
}
BENCHMARK(Machine60s)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Hardware that keeps only the time, at one count an access, and channel 0's count
// falling from 65536 with it: the driver's own work, with nothing recorded.
class CountingHardware {
 public:
  uint8_t in(uint16_t p) {
    ++counts_;
    if (p != platform::port::kTimer0) return 0xFF;
    const auto v = static_cast<uint8_t>(latched_);
    latched_ >>= 8;
    return v;
  }
  void out(uint16_t p, uint8_t v) {
    if (p == platform::port::kTimerControl && v == 0x00) latched_ = static_cast<uint16_t>(0 - counts_);
    ++counts_;
  }
  void out_string(uint16_t, const uint8_t* bytes, int count) {
    benchmark::DoNotOptimize(bytes);
    counts_ += static_cast<uint64_t>(count);
  }
  void io_delay() { ++counts_; }
  bool hold_interrupts() { return true; }
  void restore_interrupts(bool) {}
  uint16_t bios_word(uint16_t) { return static_cast<uint16_t>(++counts_ >> 16); }
  uint64_t counts() const { return counts_; }

 private:
  uint64_t counts_ = 0;
  uint32_t latched_ = 0;
};
static_assert(platform::Hardware<CountingHardware>);

void DriverFloor60s(benchmark::State& state) {
  const std::vector<uint8_t> data = voice_data(60);
  auto block = std::make_unique<VOC_DATA::VOICE_BLOCK>();
  double sound = 0, cpu = 0;
  for (auto _ : state) {
    CountingHardware hw;
    PC_SOUND::INITIALIZE(hw);
    for (size_t at = 0; at < data.size(); at += VOC_DATA::MAX_CHUNK) {
      fill(*block, data.data() + at, std::min<size_t>(VOC_DATA::MAX_CHUNK, data.size() - at));
      const double c0 = thread_cpu_seconds();
      VOC_PC::PLAY(hw, *block);
      cpu += thread_cpu_seconds() - c0;
    }
    sound += static_cast<double>(hw.counts()) / platform::timing::kPitHz;
  }
  set_pace(state, sound, cpu);
}
BENCHMARK(DriverFloor60s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// CountingHardware that also keeps the speaker's edges as the machine would: the
// times, in fine units, at which bit 1 of port 0x61 changes.
class EdgeKeepingHardware : public CountingHardware {
 public:
  void out(uint16_t p, uint8_t v) {
    if (p == platform::port::kSpeaker) speaker(v);
    CountingHardware::out(p, v);
  }
  void out_string(uint16_t p, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) out(p, bytes[i]);
  }
  std::vector<int64_t> edges;

 private:
  void speaker(uint8_t v) {
    const bool on = (v >> 1) & 1;
    if (on != on_) edges.push_back(static_cast<int64_t>(counts() * platform::timing::kFine));
    on_ = on;
  }
  bool on_ = false;
};
static_assert(platform::Hardware<EdgeKeepingHardware>);

// The integration alone, on the pattern driver's edges of 60 s of voice data at 8000
// and 22050 Hz on the fast machine, handed over as the machine hands them over ahead
// of it (kFlushesPerBlock flushes at a time); ns per position.
void Integrate60s(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  std::vector<uint8_t> data = voice_data(60.0 * rate / kRate);
  auto block = std::make_unique<VOC_DATA::VOICE_BLOCK>();
  EdgeKeepingHardware hw;
  PC_SOUND::INITIALIZE(hw);
  for (size_t at = 0; at < data.size(); at += VOC_DATA::MAX_CHUNK) {
    const size_t n = std::min<size_t>(VOC_DATA::MAX_CHUNK, data.size() - at);
    block->SET_VOICE(VOC_DATA::BLOCK_KIND::VOICE_DATA, static_cast<long long>(n), rate, VOC_DATA::PACKING::UNPACKED);
    std::copy(data.data() + at, data.data() + at + n, block->SAMPLES().begin());
    VOC_PC::PLAY(hw, *block);
  }
  // The hand-overs, made once: the edges of kFlushesPerBlock flushes each.
  constexpr int64_t kHandOver =
      int64_t{platform::kFlushesPerBlock} * platform::timing::kFlushCounts * platform::timing::kFine;
  const int64_t end = static_cast<int64_t>(hw.counts() * platform::timing::kFine);
  std::vector<platform::Block> blocks;
  platform::EdgeRecorder recorder;
  size_t next = 0;
  for (int64_t h = kHandOver; h < end + kHandOver; h += kHandOver) {
    for (; next < hw.edges.size() && hw.edges[next] < h; ++next) {
      if (!recorder.fits(1)) recorder.grow();
      recorder.push(hw.edges[next]);
    }
    blocks.emplace_back().end = h;
    blocks.back().centre_end = h;
    recorder.hand_over(blocks.back().edges, h);
  }
  size_t positions = 0;
  double seconds = 0;
  for (auto _ : state) {
    platform::IntegrateStage stage(platform::fast_pc().render_window);
    const auto t0 = std::chrono::steady_clock::now();
    for (platform::Block& b : blocks) {
      if (stage.flow(b)) state.SkipWithError("the integration failed");
      const platform::BlockValues<float>& made = b.buffer<platform::Positions>().values;
      positions += made.size();
      benchmark::DoNotOptimize(made.data());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["ns_per_position"] = 1e9 * seconds / static_cast<double>(positions);
}
BENCHMARK(Integrate60s)->Arg(8000)->Arg(22050)->Unit(benchmark::kMillisecond)->UseRealTime();

// 60 s of positions as the pattern driver makes them: voice data held in 22050 Hz slots.
std::vector<float> chain_positions() {
  const std::vector<uint8_t> data = voice_data(60);
  std::vector<float> positions(size_t{platform::timing::kRenderHz} * 60);
  for (size_t i = 0; i < positions.size(); ++i) {
    positions[i] = static_cast<float>(data[i * kRate / platform::timing::kRenderHz] >> 4) / 16.0f;
  }
  return positions;
}

// The first stage for positions that come ready: they pass.
struct GivenPositions final : platform::Stage {
  platform::StageFailure flow(platform::Block&) override { return {}; }
};

void SoundChain60s(benchmark::State& state) {
  const std::vector<float> positions = chain_positions();
  for (auto _ : state) {
    // The stages after the integration, inline, on blocks of 512 positions.
    GivenPositions given;
    platform::ResampleStage resample;
    platform::ConeStage cone;
    platform::WriteStage write(platform::make_discard_sink());
    platform::Pipeline pipeline({&given, &resample, &cone, &write}, platform::Pipeline::Mode::kInline);
    for (size_t at = 0; at < positions.size(); at += 512) {
      platform::Block& block = pipeline.next();
      block.buffer<platform::Positions>().values.assign(positions.begin() + static_cast<std::ptrdiff_t>(at),
                             positions.begin() + static_cast<std::ptrdiff_t>(at + 512));
      pipeline.send();
    }
    pipeline.finish();
    if (pipeline.failure()) state.SkipWithError("the sink failed");
    benchmark::DoNotOptimize(write.written());
  }
  state.counters["x_real_time"] = benchmark::Counter(60.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SoundChain60s)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The positions resampled, made once, in blocks of a block's positions ahead of the
// machine.
std::vector<std::unique_ptr<platform::Block>> resampled_blocks() {
  const std::vector<float> positions = chain_positions();
  platform::ResampleStage resample;
  std::vector<std::unique_ptr<platform::Block>> blocks;
  for (size_t at = 0; at < positions.size(); at += platform::kBlockPositions) {
    const size_t n = std::min(platform::kBlockPositions, positions.size() - at);
    platform::Block& b = *blocks.emplace_back(std::make_unique<platform::Block>());
    b.buffer<platform::Positions>().values.assign(positions.begin() + static_cast<std::ptrdiff_t>(at),
                                                  positions.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (resample.flow(b)) return {};
  }
  return blocks;
}

void Cone60s(benchmark::State& state) {
  const std::vector<std::unique_ptr<platform::Block>> blocks = resampled_blocks();
  size_t samples = 0;
  for (auto _ : state) {
    platform::ConeStage cone;
    for (const std::unique_ptr<platform::Block>& b : blocks) {
      b->buffer<platform::Samples>().clear();
      if (cone.flow(*b)) state.SkipWithError("the cone failed");
      samples += b->buffer<platform::Samples>().values.size();
      benchmark::DoNotOptimize(b->buffer<platform::Samples>().values.data());
    }
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Cone60s)->Unit(benchmark::kMillisecond)->UseRealTime();

void Resample60s(benchmark::State& state) {
  const std::vector<float> positions = chain_positions();
  auto block = std::make_unique<platform::Block>();
  size_t samples = 0;
  for (auto _ : state) {
    platform::ResampleStage resample;
    for (size_t at = 0; at < positions.size(); at += platform::kBlockPositions) {
      const size_t n = std::min(platform::kBlockPositions, positions.size() - at);
      block->clear();
      block->buffer<platform::Positions>().values.assign(positions.begin() + static_cast<std::ptrdiff_t>(at),
                                                         positions.begin() + static_cast<std::ptrdiff_t>(at + n));
      if (resample.flow(*block)) state.SkipWithError("the resampler failed");
      samples += block->buffer<platform::Resampled>().values.size();
    }
  }
  state.counters["ns_per_sample"] =
      benchmark::Counter(static_cast<double>(samples), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(Resample60s)->Unit(benchmark::kMillisecond)->UseRealTime();

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

void RealTime(benchmark::State& state) {
  const std::vector<uint8_t> data = voice_data(5);
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = cpu_seconds();
    const auto w0 = std::chrono::steady_clock::now();
    play_all(platform::make_silent_sink(), data);
    cpu += cpu_seconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  state.counters["cpu_percent"] = 100 * cpu / wall;
}
BENCHMARK(RealTime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
