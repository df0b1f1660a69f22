// Throughput of VOC_IO.READ on the longest voice block a file can hold (a length
// field of 16777215: 16 MiB less 3 bytes of samples), through the host file layer,
// beside plain read(2) in requests of MAX_CHUNK bytes on the same file in the same
// run. Both report MB/s (the counter MB, a rate: "MB=5.3k/s" is 5300 MB/s); the
// reader should reach at least 0.9 of read(2).
//
// peak_rss_growth_kB: how far the process's peak resident size grew while the
// reader went through the whole file. The reader holds one VOICE_BLOCK (about
// 20 kB) and nothing else, so this stays a few pages whatever the file's length.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/host_dos.h"
#include "tests/support/voc_bytes.h"
#include "voc/voc_io.h"

namespace {

constexpr uint32_t kLength = 16777215;      // the length field
constexpr uint32_t kSamples = kLength - 2;  // less time constant and packing code

// The voice file in a temporary folder, written in small pieces so that building it
// raises no memory peak of its own; removed at exit.
class VoiceFile {
 public:
  VoiceFile() {
    const char* tmp = getenv("TMPDIR");
    folder_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/voc_bench.XXXXXX";
    if (!mkdtemp(folder_.data())) throw std::runtime_error("mkdtemp failed");
    path_ = folder_ + "/LONG.VOC";
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot create " + path_);
    // The header, and the voice block's kind, length, time constant and packing.
    const std::vector<uint8_t> head = voc_test::VocBytes().head(1, kLength).raw({131, 0}).bytes;
    std::fwrite(head.data(), 1, head.size(), f);
    unsigned char piece[4096];
    for (uint32_t left = kSamples; left > 0;) {
      const uint32_t n = left < sizeof piece ? left : sizeof piece;
      for (uint32_t i = 0; i < n; ++i) piece[i] = static_cast<unsigned char>((left - i) * 7);
      std::fwrite(piece, 1, n, f);
      left -= n;
    }
    std::fputc(0, f);  // terminator
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path_);
    size_ = 26 + 6 + kSamples + 1;
  }
  ~VoiceFile() {
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  const std::string& path() const { return path_; }
  int64_t size() const { return size_; }

 private:
  std::string folder_;
  std::string path_;
  int64_t size_ = 0;
};

const VoiceFile& voice_file() {
  static VoiceFile file;
  return file;
}

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_VocIoRead(benchmark::State& state) {
  const VoiceFile& file = voice_file();
  platform::HostDos host;
  platform::ScopedDos scoped(host);
  static VOC_DATA::VOICE_BLOCK block;  // the caller's block
  const long peak_before = peak_rss_kb();
  int64_t samples = 0;
  for (auto _ : state) {
    VOC_DATA::VOC_FILE voc;
    VOC_IO::OPEN(voc, file.path());
    for (;;) {
      VOC_IO::READ(voc, block);
      if (block.KIND() == VOC_DATA::BLOCK_KIND::TERMINATOR) break;
      samples += block.LENGTH();
    }
    VOC_IO::CLOSE(voc);
    benchmark::DoNotOptimize(block.KIND());
  }
  if (samples != static_cast<int64_t>(state.iterations()) * kSamples) state.SkipWithError("samples lost");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file.size());
  state.counters["MB"] = benchmark::Counter(static_cast<double>(state.iterations()) * file.size() / 1e6,
                                              benchmark::Counter::kIsRate);
  state.counters["peak_rss_growth_kB"] = static_cast<double>(peak_rss_kb() - peak_before);
}

void BM_PlainRead2(benchmark::State& state) {
  const VoiceFile& file = voice_file();
  static unsigned char buffer[VOC_DATA::MAX_CHUNK];
  int64_t bytes = 0;
  for (auto _ : state) {
    const int fd = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      state.SkipWithError("open failed");
      break;
    }
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      bytes += n;
    }
    close(fd);
    benchmark::DoNotOptimize(buffer[0]);
  }
  if (bytes != static_cast<int64_t>(state.iterations()) * file.size()) state.SkipWithError("bytes lost");
  state.SetBytesProcessed(bytes);
  state.counters["MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_VocIoRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead2)->Unit(benchmark::kMillisecond)->UseRealTime();
