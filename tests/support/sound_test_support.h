// Helpers for tests of the speaker's sound: scratch files, the sound file formats, a
// child process under a file-size limit, a sink that keeps what it gets, WAV reading,
// and the amplitude of one frequency (Goertzel, Hann window).
#pragma once

#include <gtest/gtest.h>
#include <utility>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/process.h"
#include "tests/support/file_bytes.h"
#include "platform/sound/sound_sink.h"

namespace platform::test {

using program_test::slurp;

// A scratch file of this process, in the temporary folder.
inline std::string temp_path(const char* name, const std::string& extension = ".wav") {
  return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(getpid()) + extension))
      .string();
}

// The sound file formats by extension.
struct FileKind {
  const char* extension;
  int frame;           // a lossy codec's frame, by which its length may stray; 0: every sample kept
  bool header_counts;  // the header counts the sound written so far
};
inline const FileKind kFileKinds[] = {
    {".wav", 0, true},      {".flac", 0, false}, {".ogg", 2048, false}, {".opus", 960, false},
    {".mp3", 1152, false}, {".aiff", 0, true},  {".au", 0, true},
};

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


// With `paced`, it passes for a sink that keeps real time (without keeping it), so
// that the sound chain serves it as it serves a device. Every write notes whether it
// came from the thread that made the sink.
class CaptureSink final : public SoundSink {
 public:
  explicit CaptureSink(std::vector<int16_t>& into, bool paced = false) : into_(into), paced_(paced) {}
  bool write(const int16_t* s, size_t n) override {
    into_.insert(into_.end(), s, s + n);
    if (std::this_thread::get_id() != owner_) ++writes_from_elsewhere;
    return true;
  }
  bool finish() override {
    ++finished;
    return true;
  }
  bool paced() const override { return paced_; }
  int finished = 0;
  int writes_from_elsewhere = 0;

 private:
  std::vector<int16_t>& into_;
  bool paced_;
  std::thread::id owner_ = std::this_thread::get_id();
};

struct Wav {
  int rate = 0;
  int channels = 0;
  int format = 0;
  std::vector<int16_t> samples;
  bool ok = false;
};

inline Wav read_wav(const std::string& path) {
  Wav w;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return w;
  w.rate = info.samplerate;
  w.channels = info.channels;
  w.format = info.format;
  w.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  w.ok = sf_read_short(f, w.samples.data(), static_cast<sf_count_t>(w.samples.size())) == info.frames;
  sf_close(f);
  return w;
}

// The amplitude (in sample units) of frequency f in samples [from, from + n),
// through a Hann window: a sine of amplitude A far from other components gives A.
template <class Samples>
inline double amplitude_at(const Samples& x, size_t from, size_t n, double f, double rate) {
  const double w = 2 * std::numbers::pi * f / rate;
  const double c = 2 * std::cos(w);
  double s1 = 0, s2 = 0, window_sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double h = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    window_sum += h;
    const double s0 = h * x[from + i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double re = s1 - s2 * std::cos(w);
  const double im = s2 * std::sin(w);
  return 2 * std::sqrt(re * re + im * im) / window_sum;
}

inline double decibels(double ratio) { return 20 * std::log10(ratio); }

// The sound ends at rest: its last 10 ms lie within 2 LSB of zero.
template <class Samples>
inline void expect_ends_at_rest(const Samples& s) {
  const size_t tail = kSinkRate / 100;
  ASSERT_GE(s.size(), tail);
  for (size_t i = s.size() - tail; i < s.size(); ++i) ASSERT_LE(std::abs(int{s[i]}), 2) << "sample " << i << " of " << s.size();
}

}  // namespace platform::test
