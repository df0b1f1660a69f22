// tapescan-wav FILE OUT.wav: the lister with the speaker's sound written to a WAV
// file as fast as it renders, and no keyboard.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tapescan/startup.h"

namespace {

[[noreturn]] void refuse(const std::string& text) {
  ssize_t ignored = ::write(1, text.data(), text.size());
  (void)ignored;
  ::_exit(1);
}

// The voice file itself, however spelled (links included).
bool same_file(const char* a, const char* b) {
  struct stat sa{}, sb{};
  return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) refuse("usage:tapescan-wav filename wavfile");
  const std::string wav = argv[2];
  if (same_file(argv[1], argv[2])) refuse("Sorry, can't create file " + wav);
  std::unique_ptr<platform::SoundSink> sink;
  try {
    sink = platform::make_wav_sink(wav);
  } catch (const platform::SoundError&) {
    refuse("Sorry, can't create file " + wav);
  }
  TAPESCAN::RUN({argv[1]}, std::move(sink), false);
}
