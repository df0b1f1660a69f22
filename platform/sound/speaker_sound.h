// The speaker's sound: the machine's speaker edges through four stages to a sink.
//
//   integrate  the exact share of "on" time in a window around each 96 kHz position
//              (integrate_stage.h)
//   resample   band-limited and halved to 48 kHz by libsoxr (resample_stage.h)
//   cone       a small paper cone's filters and a fixed level, to 16-bit samples;
//              at the end it rings out with the speaker at rest (cone_stage.h)
//   write      the samples to the sink: a device, nowhere, or a sound file
//              (write_stage.h, sound_sink.h)
//
// A sink that keeps real time (a device, the host clock) gets its samples as the
// machine goes: each flush of the machine's edges flows through the stages at once, on
// the machine's thread. For any other the work goes ahead of the machine: the edges of
// kFlushesPerBlock flushes (about 660 ms of sound; half as many for a sound that the
// program expects to be shorter than half a minute) are handed over at a time, and the stages run on three threads of their own
// (pipeline.h); the sink gets the same samples in the same order. Without threads (Threads::kNone: a web page), under a
// limit on the address space below 512 MiB, where the threads would find no core to
// spare (spare_cores.h), or for a sound that the program expects to be short
// (expect()), the same stages run on the machine's thread, kFlushesPerInlineBlock
// flushes at a time (and so they do where no thread can be started, a block at a time).
//
// At the end the speaker rests after the sound until the cone's output has settled,
// 10 ms at a time (at most a second of it): the ring-out. Then the stages are drained.
//
// A failure (a write, a lack of storage) is kept (failure()), and the sink is given no
// more: on the machine's thread it is seen at once; from the threads, at the next
// hand-over or in finish(). A lack of storage gives the sound up (give_up()).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sound/cone_stage.h"
#include "platform/sound/edge_buffer.h"
#include "platform/sound/integrate_stage.h"
#include "platform/sound/pipeline.h"
#include "platform/sound/resample_stage.h"
#include "platform/sound/sound_sink.h"
#include "platform/sound/sound_time.h"
#include "platform/sound/write_stage.h"

namespace platform {

class SpeakerSound {
 public:
  // Whether a sink that takes the sound as fast as it comes gets the pipeline's threads
  // never, only where they pay (spare_cores.h), or wherever they can be started.
  enum class Threads { kNone, kWhereTheyPay, kWheneverTheyStart };

  // `window`: the integration window in fine units (IntegrateStage). No sink: the
  // samples are discarded.
  SpeakerSound(std::unique_ptr<SoundSink> sink, uint32_t window, Threads threads = Threads::kWhereTheyPay);
  ~SpeakerSound();
  SpeakerSound(const SpeakerSound&) = delete;
  SpeakerSound& operator=(const SpeakerSound&) = delete;

  // The program plays its first sound or silence (the sink may open a device).
  void start() { pipeline_.start(); }
  // The length of the sound as the program expects it, before the first flush: one
  // shorter than kThreadsPayFrom keeps the stages on the machine's thread, where
  // threads would take more time to start, and blocks more pages to take in for the
  // first time, than they save; one shorter than half a minute goes ahead in blocks of
  // half as many flushes. Later calls do nothing; the samples are the same either way.
  void expect(double seconds);
  // (Whole renders of voice, threads against none, medians of interleaved pairs: 1.16
  // of the wall time at 2 s, 0.94 at 4 s, 0.86 to 0.90 at 6 s.)
  static constexpr double kThreadsPayFrom = 3.0;
  // Before the first flush: the machine runs in segments on other cores (speaker/
  // segments.h), which hand their edges over faster than the stages take them, a
  // segment's at once. Ahead of the machine, each stage then has a thread of its own
  // (the write too, so that the cone's thread, the slowest, does nothing else: the
  // write's thread looks for its blocks, and the cone's wakes no one), and
  // kSegmentsBlocks blocks are on their way, so that no stage waits for the one before
  // it while the machine gives a segment's blocks in a burst and then takes the next
  // one down. Later calls, and calls where the stages run on the machine's thread, do
  // nothing; the samples are the same either way.
  void expect_segments();
  static constexpr size_t kSegmentsBlocks = 24;
  // The positions of the windows that end by `end` and whose centres lie before
  // `centre_end`, from the edges that `edges` has recorded (handed over: it forgets
  // them), on their way to the sink; ahead of the machine, once a block's flushes have
  // come.
  void flush(EdgeSource& edges, int64_t end, int64_t centre_end);
  // After the last flush(): every sample to the sink, then the ring-out, and the sink
  // finished. Once; later flushes do nothing.
  void finish();
  // The sound cannot be completed (out of storage): no stage goes on with the blocks
  // on their way, the threads end, and the sink gives up (SoundSink::give_up). Later
  // calls do nothing. A lack of storage in the chain gives the sound up by itself, and
  // is kept as a failure of storage.
  void give_up();
  // The failure (a write to the sink, a lack of storage), or none.
  const SoundFailure* failure() const { return pipeline_.failure(); }
  // Whether the stages run ahead of the machine, on threads of their own (or else on
  // the machine's thread). Decided at the first hand-over of a block; before it,
  // whether they are to.
  bool ahead() const { return pipeline_.mode() == Pipeline::Mode::kThreaded; }
  // Samples handed to the sink so far.
  uint64_t samples_out() const { return write_.written(); }
  // The flushes so far, and those whose samples the sink has taken (WriteStage): a
  // failure's SoundFailure::at_flush is past the latter.
  uint64_t flushes() const { return flushes_; }
  uint64_t flushes_written() const { return write_.flushes_written(); }

  // The source counts its edges' times in 32 bits from the last hand-over: a flush
  // comes every kFlushUnits units, and the last one at most that much later.
  static_assert(uint64_t{kFlushesPerBlock + 1} * timing::kFlushUnits < (uint64_t{1} << 32));

 private:
  IntegrateStage integrate_;
  ResampleStage resample_;
  ConeStage cone_;
  WriteStage write_;
  const bool paced_;  // the sink keeps real time
  bool ahead_wanted_;  // the stages are to run ahead of the machine
  int flushes_per_block_;
  Pipeline pipeline_;
  EdgeSource* source_ = nullptr;  // of the flushes gathered
  uint64_t flushes_ = 0;
  bool finished_ = false;
};

}  // namespace platform
