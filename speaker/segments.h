// SEGMENTS: a render's machine split over cores. While the lister goes through the
// voice file, what it does to the machine (its DOS requests, the blocks it plays) is
// taken down instead of done (platform::Timeline), and cut at block boundaries into
// segments of some seconds of sound. Each segment plays on a thread of its own, on a
// machine of the same model put into the state that the segment is predicted to start
// in (VOC_PC::BOUNDARY); its edges go to the program's machine, and on to the sound
// chain, in order. A segment's edges are taken only when its predicted start is the
// real end of the segment before; otherwise it is played again from that real end.
// So the edges, and the sound, are those of a whole run: the prediction only decides
// how much of the work runs at once.
//
// The prediction is a timing pass on the program's thread: the DOS requests and the
// silences as the machine does them, each sound block's pattern play cycle by cycle
// without its accesses (platform::VirtualPc::pass_pattern_play).
//
// A render without a keyboard only: the segments' DOS answers that no key is waiting,
// as the program's does for a render.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pc/models.h"
#include "platform/pc/virtual_pc.h"
#include "speaker/voc_pc.h"
#include "voc/voc_data.h"

namespace SEGMENTS {

// Segments pay for a sound from kPayFrom seconds on with two cores for them at least
// beside the kCoresBeside that the program's thread and the sound chain keep busy
// (and a folder of shorter files, converted a file a core, leaves none to spare).
inline constexpr double kPayFrom = 120.0;
inline constexpr int kCoresBeside = 3;
// More threads for the segments than this gain nothing: the machine's work is some
// three times the sound chain's slowest stage's, and the stages' pace is the render's.
inline constexpr int kMostWorkers = 4;
// Segments of about this length for a sound of `seconds` on `workers` threads: some
// for each thread to take in turn, none too short to be worth its start nor so long
// that its edges take much room.
double SEGMENT_SECONDS(double seconds, int workers);

// The first segments are shorter, each twice the one before from this length on, up
// to SEGMENT_SECONDS: the sound chain starts once the first has played, not a whole
// segment's play after the voice file has opened.
inline constexpr double kFirstSegmentSeconds = 0.25;

struct OPTIONS {
  int WORKERS = 2;               // threads that play segments
  double SEGMENT_SECONDS = 4.0;  // of sound in a segment, about (kFirstSegmentSeconds)
  // Every prediction made wrong (tests: the sound must be the same).
  bool WRONG_PREDICTIONS = false;
  // Told, when the last segment has been taken, how many were taken and of them how
  // many started as predicted (the benchmarks' count); or none.
  void (*TELL)(size_t segments, size_t predictions_held) = nullptr;
};

class RENDER final : public platform::Timeline {
 public:
  // `pc`: the program's machine after the start-up, made of `model` (the same object:
  // a known model's machines have its costs built in). From now on what the program
  // does to it is taken down, until its finish().
  RENDER(platform::VirtualPc& pc, const platform::PcModel& model, OPTIONS options);
  ~RENDER();
  RENDER(const RENDER&) = delete;
  RENDER& operator=(const RENDER&) = delete;

  // platform::Timeline
  void dos_call() override;
  void dos_bytes(uint32_t bytes) override;
  void end() override;
  // A sound or silence block that the program plays (VOC_PC::PLAY, on the program's
  // thread). A rate that PC_SOUND cannot set is refused as PLAY refuses it.
  void play(const VOC_DATA::VOICE_BLOCK& block);

  // Segments taken so far, and those of them whose predicted start held.
  size_t segments() const { return taken_; }
  size_t predictions_held() const { return held_; }

  struct SEGMENT;

 private:
  void op(int kind, uint32_t bytes);
  void cut();
  void take_done(bool wait_for_all);
  void take(SEGMENT& s);
  void work();

  platform::VirtualPc& pc_;
  const platform::PcModel& model_;
  const OPTIONS options_;
  // The timing pass.
  std::unique_ptr<platform::VirtualPc> predictor_;
  platform::EdgeRuns predictor_edges_;
  std::unique_ptr<platform::Dos> predictor_dos_;
  std::unique_ptr<VOC_DATA::VOICE_BLOCK> silence_;
  // The segment being taken down, and those on their way, oldest first.
  std::unique_ptr<SEGMENT> current_;
  double current_seconds_ = 0;
  std::deque<std::unique_ptr<SEGMENT>> on_way_;
  VOC_PC::BOUNDARY real_end_;  // where the segments taken so far end
  double current_length_;      // of sound the current segment is to have, about
  size_t taken_ = 0;
  size_t held_ = 0;
  bool ended_ = false;
  // The threads.
  std::mutex mutex_;
  std::condition_variable work_ready_, work_done_;
  std::deque<SEGMENT*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
  // Edge buffers of segments taken, for the next ones (their pages already the
  // process's).
  std::vector<platform::EdgeRuns> spare_edges_;
};

// The render that the program's plays go to (on the program's thread), or none.
RENDER* RECORDING();

}  // namespace SEGMENTS
