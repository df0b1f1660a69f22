// tapescan through SDL2 into a private PulseAudio server with a null sink: the sound
// recorded from the sink's monitor matches tapescan-wav's WAV of the same file in its
// tone frequency and its duration, and Ctrl-C stops it at once.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/voc_bytes.h"

extern char** environ;

namespace {

using program_test::spawn;
using program_test::wait_status;
using program_test::slurp;

constexpr int kRate = 48000;

std::vector<float> samples_of_raw(const std::string& bytes) {
  std::vector<float> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    int16_t v;
    std::memcpy(&v, bytes.data() + 2 * i, 2);
    s[i] = v / 32768.0f;
  }
  return s;
}

// The samples of a 16-bit mono WAV file (its "data" chunk).
std::vector<float> samples_of_wav(const std::string& bytes) {
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (bytes.compare(pos, 4, "data") == 0) return samples_of_raw(bytes.substr(pos + 8, size));
    pos += 8 + size + (size & 1);
  }
  return {};
}

struct Tone {
  double seconds = 0;    // from the first to the last sample above a tenth of the loudest
  double frequency = 0;  // the strongest frequency near 1 kHz, to 0.1 Hz
};

Tone analyse(const std::vector<float>& s) {
  const size_t win = kRate / 100;
  std::vector<double> rms;
  for (size_t i = 0; i + win <= s.size(); i += win) {
    double e = 0;
    for (size_t k = 0; k < win; ++k) e += s[i + k] * s[i + k];
    rms.push_back(std::sqrt(e / win));
  }
  Tone t;
  if (rms.empty()) return t;
  const double peak = *std::max_element(rms.begin(), rms.end());
  size_t first = 0, last = 0;
  for (size_t i = 0; i < rms.size(); ++i)
    if (rms[i] > peak / 10) last = i;
  for (first = 0; first < rms.size() && rms[first] <= peak / 10; ++first) {
  }
  // To the sample: the first and the last sample above a tenth of the loudest.
  float loudest = 0;
  for (float v : s) loudest = std::max(loudest, std::fabs(v));
  size_t begin = 0, end = s.size();
  while (begin < s.size() && std::fabs(s[begin]) <= loudest / 10) ++begin;
  while (end > begin && std::fabs(s[end - 1]) <= loudest / 10) --end;
  t.seconds = static_cast<double>(end - begin) / kRate;
  // Goertzel over the middle of the tone.
  const size_t a = (first + 5) * win, b = (last > 5 ? last - 5 : last) * win;
  double best = -1;
  for (double f = 980; f <= 1020; f += 0.1) {
    const double w = 2 * M_PI * f / kRate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = a; i < b; ++i) {
      const double s0 = s[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (p > best) best = p, t.frequency = f;
  }
  return t;
}

// A private PulseAudio server with a null sink, in a scratch folder of its own.
struct PulseServer {
  std::string dir;
  std::vector<std::string> env;
  pid_t pid = -1;
  bool up = false;

  PulseServer() {
    char tmpl[] = "/tmp/tapescanpaXXXXXX";
    dir = mkdtemp(tmpl);
    env = {"XDG_RUNTIME_DIR=" + dir, "PULSE_SINK=nul", "SDL_AUDIODRIVER=pulseaudio"};
    pid = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                 "-L", "module-native-protocol-unix", "-L", "module-null-sink sink_name=nul",
                 "--log-target=file:" + dir + "/pa.log"},
                env, dir + "/pa.out", dir + "/pa.err");
    for (int i = 0; pid > 0 && i < 100 && !up; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      pid_t check = spawn({"pactl", "list", "short", "sinks"}, env, dir + "/sinks.txt", dir + "/sinks.err");
      up = check > 0 && wait_status(check) == 0 && slurp(dir + "/sinks.txt").find("nul") != std::string::npos;
    }
  }
  ~PulseServer() {
    stop();
    std::system(("rm -rf " + dir).c_str());
  }
  void stop() {
    if (pid > 0) kill(pid, SIGTERM), wait_status(pid);
    pid = -1;
  }
  // Records the sink's monitor into rec.raw, from the moment it returns: once the
  // server has the recording stream (waited for up to 10 s); -1 when it cannot start.
  pid_t record() const {
    const pid_t rec = spawn({"parec", "-d", "nul.monitor", "--rate=48000", "--channels=1", "--format=s16le",
                             "--latency-msec=20"},
                            env, dir + "/rec.raw", dir + "/rec.err");
    for (int i = 0; rec > 0 && i < 1000; ++i) {
      const pid_t check = spawn({"pactl", "list", "short", "source-outputs"}, env, dir + "/outputs.txt", dir + "/outputs.err");
      if (check > 0 && wait_status(check) == 0 && !slurp(dir + "/outputs.txt").empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return rec;
  }
};

// A voice file of a 1 kHz sine sampled at 8000 Hz.
void write_tone(const std::string& path, int samples) {
  voc_test::VocBytes voc;
  voc.head(1, samples + 2).raw({131, 0});
  for (int i = 0; i < samples; ++i) voc.raw({static_cast<int>(std::lround(128 + 100 * std::sin(2 * M_PI * 1000 * i / 8000.0)))});
  voc.terminator();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(voc.bytes.data()), static_cast<std::streamsize>(voc.bytes.size()));
}

TEST(TapescanThroughPulseAudio, RecordedSoundMatchesTheWavFile) {
  PulseServer pa;
  if (!pa.up) GTEST_SKIP() << "the PulseAudio server cannot start here";
  const std::string& dir = pa.dir;
  const std::vector<std::string>& env = pa.env;
  write_tone(dir + "/tone.voc", 12000);  // 1.5 s

  pid_t rec = pa.record();
  ASSERT_GT(rec, 0);  // never signal pid -1: that is every process of ours
  pid_t live = spawn({TAPESCAN_BIN, dir + "/tone.voc"}, env, dir + "/live.out", dir + "/live.err");
  const int live_status = wait_status(live);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(rec, SIGTERM);
  wait_status(rec);
  pa.stop();

  pid_t wav = spawn({TAPESCAN_WAV_BIN, dir + "/tone.voc", dir + "/tone.wav"}, {}, dir + "/wav.out", dir + "/wav.err");
  EXPECT_EQ(wait_status(wav), 0);
  EXPECT_EQ(live_status, 0);
  EXPECT_EQ(slurp(dir + "/live.out"), slurp(dir + "/wav.out"));
  EXPECT_EQ(slurp(dir + "/live.err"), "") << "the sound device was found";

  const Tone heard = analyse(samples_of_raw(slurp(dir + "/rec.raw")));
  const Tone written = analyse(samples_of_wav(slurp(dir + "/tone.wav")));
  std::printf("recorded: %.1f Hz for %.4f s; WAV: %.1f Hz for %.4f s\n", heard.frequency, heard.seconds,
              written.frequency, written.seconds);
  EXPECT_NEAR(written.frequency, 1001, 3) << "1 kHz at 1,193,180 / 149 slots a second";
  EXPECT_NEAR(heard.frequency, written.frequency, 2);
  EXPECT_NEAR(heard.seconds, written.seconds, 0.005) << "the sound is heard to its end";
  EXPECT_NEAR(written.seconds, 1.5, 0.05);
}

// A program that plays out its queued sound before it ends is late at every run; a
// loaded machine makes one run late and not the next (the sanitized build, which ends
// in 5 ms, has taken 0.1 to 0.43 s beside other builds). So each bound is on the least
// over up to three runs, one more only while a bound is not met yet.
TEST(TapescanThroughPulseAudio, CtrlCStopsTheSoundAtOnce) {
  PulseServer pa;
  if (!pa.up) GTEST_SKIP() << "the PulseAudio server cannot start here";
  const std::string& dir = pa.dir;
  write_tone(dir + "/tone.voc", 80000);  // 10 s

  pid_t rec = pa.record();
  ASSERT_GT(rec, 0);  // never signal pid -1: that is every process of ours
  // The loudest sample of the tone is about 19600.
  const auto loud = [](const std::vector<float>& s, size_t from) {
    for (size_t i = from; i < s.size(); ++i)
      if (std::fabs(s[i]) > 0.1f) return i;
    return s.size();
  };
  double exit_least = 1e9, after_least = 1e9;
  for (int run = 0; run < 3 && (exit_least >= 0.25 || after_least >= 0.2); ++run) {
    SCOPED_TRACE(run);
    const size_t from = samples_of_raw(slurp(dir + "/rec.raw")).size();
    pid_t live = spawn({TAPESCAN_BIN, dir + "/tone.voc"}, pa.env, dir + "/live.out", dir + "/live.err");
    ASSERT_GT(live, 0);
    // Until the tone has been heard for half a second.
    size_t onset = 0;
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::vector<float> s = samples_of_raw(slurp(dir + "/rec.raw"));
      if ((onset = loud(s, from)) < s.size()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // What has been recorded when the signal comes.
    const size_t at_signal = samples_of_raw(slurp(dir + "/rec.raw")).size();
    const auto signalled = std::chrono::steady_clock::now();
    kill(live, SIGINT);
    const int live_status = wait_status(live);
    const double exit_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::vector<float> s = samples_of_raw(slurp(dir + "/rec.raw"));
    ASSERT_LT(onset, at_signal) << "the tone was heard before the signal";
    size_t last = s.size();
    while (last > 0 && std::fabs(s[last - 1]) <= 0.1f) --last;
    const double after = (static_cast<double>(last) - static_cast<double>(at_signal)) / kRate;
    std::printf("exit %.3f s after the signal; the tone heard %.3f s after it\n", exit_seconds, after);
    EXPECT_EQ(live_status, 1);
    exit_least = std::min(exit_least, exit_seconds);
    after_least = std::min(after_least, after);
  }
  kill(rec, SIGTERM);
  wait_status(rec);
  pa.stop();
  EXPECT_LT(exit_least, 0.25) << "the program ends at once";
  EXPECT_LT(after_least, 0.2) << "the sound stops at once, without playing out what was queued";
}

}  // namespace
