// Where the speaker's sound goes. A sink takes 48 kHz mono 16-bit samples in order:
//
//   make_device_sink("tapescan")   the sound device through SDL2 (device_sink.h)
//   make_silent_sink()             nowhere, at the pace of the host clock
//   make_discard_sink()            nowhere, at once (silent_sinks.h)
//   SoundFileSink("out.wav")       a 48 kHz mono sound file in the format the name's
//                                  extension asks for, as fast as we can go
//                                  (sound_file_sink.h)
//
// A sink's owner (the sound chain's WriteStage) calls start() when the program first plays a sound or
// a silence, and finish() once after the last samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace platform {

inline constexpr int kSinkRate = 48000;

class SoundSink {
 public:
  virtual ~SoundSink() = default;
  // The program plays its first sound or silence: a device sink opens the device.
  virtual void start() {}
  // Takes the next samples. A paced sink returns when the sound it holds is at most a
  // little ahead of what has been heard (100 ms on the host clock's pace, two of the
  // device's buffers and a margin, about 200 ms, on a device); it polls the signals
  // while it waits. False when the samples could not be written: the sink has given
  // up (a file sink has removed its file) and takes no more; its owner reports the
  // failure (output_name) from the machine's thread.
  [[nodiscard]] virtual bool write(const int16_t* samples, size_t count) = 0;
  // After the last samples: plays out what is queued or closes the file. False, as
  // for write(), when that fails.
  [[nodiscard]] virtual bool finish() { return true; }
  // Whether the sink keeps the pace of real time (a device, the host clock). Samples
  // go to a paced sink as soon as they are made; for any other, the sound chain may
  // make them in large blocks on a thread of its own, ahead of the machine. Asked once,
  // when the sound chain is made: a sink keeps or leaves the pace for its whole life.
  virtual bool paced() const { return false; }
  // The writes of a sink that is not paced may come from that thread instead: one at
  // a time, in order, and all of them before finish(), while the machine's thread may
  // call start() (which such a sink takes without touching what its writes use).
  //
  // The name of what the sink writes (a sound file's), for the program's report when a
  // write or the finish has failed; empty for a sink without one. Asked after the
  // failure, from any thread.
  virtual std::string output_name() const { return {}; }
  // The sound cannot be completed (the program has run out of storage): the sink
  // takes no more and keeps nothing that would look complete (a file sink removes a
  // file it has begun to write, or created). Needs no storage of its own.
  virtual void give_up() {}
};

// A write to a sink that failed, as the sound chain keeps it for the machine's thread
// to report: the sink's output_name(), which the program names before it ends with
// status 1.
struct SoundFailure {
  std::string output;
  // The chain ran out of storage (the sink given up): the program's report is then
  // STORAGE_ERROR's, not `report`.
  bool storage = false;
  // The machine's flush at which the failure is seen where the stages run on its
  // thread: from the block that a write failed in, the flush that ends it; none (the
  // largest value) for a failure seen only at the end (the last flushes, the ring-out,
  // the sink's finish).
  uint64_t at_flush = UINT64_MAX;
};

// A sink that cannot be set up (the sound file cannot be created).
struct SoundError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace platform
