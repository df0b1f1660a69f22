// The speaker's position as the sound chain samples it: kRenderHz times a second, the
// exact share of "on" time in a window centred on each sample, integrated from the
// record of the speaker's changes that the machine keeps.
//
// The window is chosen for the machine: one cycle of PC_SOUND.HOLD_LEVEL takes the
// pulse carrier out where it lies above the audio band (a steady carrier integrates
// to its duty exactly, whatever its phase, and what is left near its harmonics is weak
// by the window's zeros); one sample period keeps a carrier that lies in the band. The
// positions go on to SpeakerSound (resampler, cone, sink).
//
// Times are the machine's fine units, kFine to a timer count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/pc/costs.h"
#include "platform/pc/models.h"
#include "platform/pc/speaker_port.h"
#include "platform/sound/speaker_record.h"
#include "platform/sound/speaker_sound.h"

namespace platform {

namespace timing {
// A sample is taken every kStepNum fine units: 1,193,180 / 96,000 counts.
inline constexpr uint64_t kStepNum = 59'659;
static_assert(kStepNum * kRenderHz == uint64_t{1'193'180} * kFine);
}  // namespace timing

class SpeakerRender {
 public:
  // `window`: the integration window in fine units (even, so that its start lies on a
  // whole unit).
  SpeakerRender(std::unique_ptr<SoundSink> sink, uint32_t window);
  ~SpeakerRender();
  SpeakerRender(const SpeakerRender&) = delete;
  SpeakerRender& operator=(const SpeakerRender&) = delete;

  // Integrates the windows that end by `end` and whose centres lie before
  // `centre_end`, from the turns that `port` has recorded (which it then forgets),
  // and hands their positions on.
  //
  // For a sink that does not keep real time the work goes ahead on threads of its
  // own: the port's turns are handed over a few hundred milliseconds of sound at a
  // time, and threads, one stage after the other, integrate them (two threads, each
  // half of a hand-over's windows), resample the positions, run them through the
  // cone and write the samples to the sink while the machine runs on; all of them by
  // the end of finish(). The sink gets the same samples in the same order as without
  // them. Where no thread can be started, or under a limit on the address space
  // below 512 MiB, the same work is done on the machine's
  // thread.
  //
  // A write that fails is kept (failure()), and the sink is given no more: on the
  // machine's thread it is seen at once; from the threads ahead, at the next
  // hand-over or in finish(). The machine's thread reports it.
  void take(SpeakerPort& port, int64_t end, int64_t centre_end);
  // After the last take(): every sample to the sink, then the sound's end (the ring-out,
  // the sink finished).
  void finish();
  // The sound cannot be completed (out of storage): the threads ahead end, and the
  // sink gives up (SoundSink::give_up). Later calls do nothing.
  void give_up();

  // The write to the sink that failed, or none.
  const SoundFailure* failure() const { return failure_ ? &*failure_ : nullptr; }

  SpeakerSound& sound() { return sound_; }
  const SpeakerSound& sound() const { return sound_; }

  // Samples taken in one go at most.
  static constexpr size_t kBatch = 512;
  // Takes gathered for one hand-over (about 330 ms of sound), and hand-overs on
  // their way at most.
  static constexpr int kTakesPerJob = 96;
  static constexpr size_t kJobsAhead = 4;
  // The port counts its turns' times in 32 bits from the last hand-over: a take comes
  // every kFlushCounts counts, and the last one at most that much later.
  static_assert(uint64_t{kTakesPerJob + 1} * timing::kFlushCounts * timing::kFine < (uint64_t{1} << 32));
  // A hand-over of this many windows or more has its later half integrated on a
  // thread of its own, beside the earlier.
  static constexpr size_t kHalvedFrom = 2 * kBatch;

 private:
  class Ahead;
  struct Job;
  // The windows up to `end` and `centre_end` from the record, their positions to
  // `hand_on(positions, n)`; then the record forgets what no later window needs.
  template <class Out>
  void integrate(int64_t end, int64_t centre_end, Out hand_on);
  // `count` windows, the first from `start`, one every kStepNum, integrated from the
  // record's `times` into `out` (integrate_windows); `first` is an entry at or before
  // the first window's start, and moves on with the windows.
  void windows(const int64_t* times, size_t& first, int64_t start, size_t count, float* out) const {
    integrate_windows<static_cast<int64_t>(timing::kStepNum)>(times, record_.on_from(0), first, start, count, window_,
                                                              share_, out);
  }
  // The last entry at or before `x`.
  size_t at_or_before(const int64_t* times, int64_t x) const;
  // The start of the last window that integrate() takes, and how many it takes.
  int64_t last_start(int64_t end, int64_t centre_end) const;
  size_t positions_until(int64_t end, int64_t centre_end) const;
  // A write to the sink has failed: the failure is kept, once.
  void write_failed();
  // A job's stages, on the threads that work ahead; sound_job() is the last two at
  // once, for the work done on the machine's thread.
  void integrate_job(Job& job, Ahead* help = nullptr);
  void integrate_half(const int64_t* times, int64_t start, size_t count, float* out) const;
  void resample_job(Job& job);
  void shape_job(Job& job);
  bool write_job(Job& job);  // false: the write failed
  void sound_job(Job& job);

  int64_t window_;
  int64_t start_;  // the next sample's window starts here
  float share_;    // one unit of on-time as a share of the window
  float positions_[kBatch] = {};
  SpeakerSound sound_;
  // Whether the sink keeps real time, asked once: the sink's state shares its cache
  // line with the cone's, which the threads ahead write all the time.
  const bool paced_;
  // The turns, in a row (the first stage's, when the work goes ahead).
  SpeakerRecord record_;
  // Working ahead: the port taken from, the job being gathered, the threads.
  SpeakerPort* port_ = nullptr;
  std::unique_ptr<Job> job_;
  std::unique_ptr<Ahead> ahead_;
  bool given_up_ = false;
  bool alone_ = false;  // no threads could be started: all is done on this one
  std::optional<SoundFailure> failure_;
  bool finished_ = false;
};

}  // namespace platform
