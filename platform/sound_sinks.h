// Where the speaker's sound goes: the sound device, nowhere (paced by the host clock),
// or a WAV file. A sink takes 48 kHz mono 16-bit samples in order.
//
//   make_device_sink("tapescan")   the sound device through SDL2, paced by the device;
//                                  when none can be opened, one line on standard error
//                                  and a silent sink paced by the host clock instead
//   make_wav_sink("out.wav")       a 48 kHz 16-bit mono WAV file, as fast as we can go
//
// A sink's owner (the VirtualPc) calls finish() once after the last samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

inline constexpr int kSinkRate = 48000;

class SoundSink {
 public:
  virtual ~SoundSink() = default;
  // Takes the next samples. A paced sink returns when the sound it holds is at most
  // about 100 ms ahead of what has been heard; it polls the signals while it waits.
  virtual void write(const int16_t* samples, size_t count) = 0;
  // After the last samples: plays out what is queued or closes the file.
  virtual void finish() {}
};

// A sink that cannot be set up (the WAV file cannot be created).
struct SoundError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The sound device, or the silent sink when no device can be opened. `program` starts
// the one line that says so on standard error.
std::unique_ptr<SoundSink> make_device_sink(const char* program = "tapescan");
// A sink that plays nothing but takes the samples at the pace of the host clock.
std::unique_ptr<SoundSink> make_silent_sink();
// A WAV file, 48 kHz 16-bit mono, finished by finish(). With `keep_header_current`
// the header is rewritten after every write (every second of sound), so the file is a
// valid WAV at any moment, even if the process is killed. Throws SoundError when the
// file cannot be created.
std::unique_ptr<SoundSink> make_wav_sink(const std::string& path, bool keep_header_current = true);
// Takes the samples and forgets them, at once (tests and benchmarks).
std::unique_ptr<SoundSink> make_discard_sink();

}  // namespace platform
