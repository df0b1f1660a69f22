// tapescan-wav FILE OUT.wav: the lister with the speaker's sound written to a sound
// file as fast as it renders, and no keyboard. The file is WAV unless OUT's extension
// names another format (.flac .ogg .opus .mp3 .aiff .aif .au; platform::SoundFileSink).
//
// The sound file is opened before anything else, but written (over, or emptied
// first: platform::SoundFileSink::begin) only once the voice file has opened: a run that
// ends before (a voice file that cannot be found) leaves an existing file untouched
// and removes one that it created. The machine starts at the same moment on every
// run, so the same voice file always gives the same bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dos/process.h"
#include "platform/sound/sound_file_sink.h"
#include "platform/sound/stdout_writer.h"
#include "tapescan/startup.h"

namespace {

void say(const std::string& text) {
  ssize_t ignored = ::write(1, text.data(), text.size());
  (void)ignored;
}

[[noreturn]] void refuse(const std::string& text) {
  say(text);
  ::_exit(1);
}

platform::SoundFileSink* sound_file = nullptr;
std::string sound_name;

// The first file the lister opens is the voice file: the sound file may not be it.
void voice_file_opened(int fd) {
  if (!sound_file) return;
  platform::SoundFileSink* const file = sound_file;
  sound_file = nullptr;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && file->is_file(st.st_dev, st.st_ino)) {
    file->abandon();
    say("Sorry, can't create file " + sound_name);
    platform::exit_program(1);
  }
  if (!file->begin()) {
    platform::write_stdout(file->failure_report());
    platform::exit_program(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  TAPESCAN::PREPARE_PROCESS();
  const platform::PcModel& model = platform::model_from_environment("tapescan-wav");
  if (argc != 3) refuse("usage:tapescan-wav filename wavfile");
  sound_name = argv[2];
  std::unique_ptr<platform::SoundFileSink> sink;
  try {
    sink = std::make_unique<platform::SoundFileSink>(sound_name);
  } catch (const platform::SoundError&) {
    refuse("Sorry, can't create file " + sound_name);
  }
  // The voice file itself, however spelled (links included), is left untouched.
  struct stat st{};
  if (::stat(argv[1], &st) == 0 && sink->is_file(st.st_dev, st.st_ino)) {
    sink->abandon();
    refuse("Sorry, can't create file " + sound_name);
  }
  sound_file = sink.get();
  TAPESCAN::MACHINE machine;
  machine.keyboard = false;
  machine.start = platform::StartTime::fixed();
  machine.model = &model;
  machine.on_open = voice_file_opened;
  TAPESCAN::RUN({argv[1]}, std::move(sink), std::move(machine));
}
