// tapescan-wav FILE OUT.wav: the lister with the speaker's sound written to a sound
// file as fast as it renders, and no keyboard. The file is WAV unless OUT's extension
// names another format (.flac .ogg .opus .mp3 .aiff .aif .au; platform::SoundFileSink).
//
// The sound file is claimed before anything else, but written (a new file that
// replaces the old one: platform::OutputClaim) only once the voice file has opened: a
// run that ends before (a voice file that cannot be found) leaves an existing file
// untouched and removes one that it created. A reader of the listing that leaves
// early does not end the run (MACHINE::reader_may_leave). The machine starts at the same moment on every
// run, so the same voice file always gives the same bytes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/process.h"
#include "platform/host/shared_library.h"
#include "platform/host/terminal.h"
#include "platform/runtime/program.h"
#include "platform/sound/sound_file_sink.h"
#include "platform/host/stdout_writer.h"
#include "tapescan/startup.h"

namespace {

constexpr const char* kHelp =
    "usage: tapescan-wav FILE.voc OUT.wav\n"
    "Lists the blocks of a Creative Voice File as tapescan does and writes the sound of\n"
    "its emulated PC speaker to a 48 kHz mono sound file, as fast as it renders.\n"
    "OUT's extension chooses the format: .wav (or none), .flac, .ogg, .opus, .mp3,\n"
    ".aiff, .aif, .au; another is refused.\n"
    "\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n"
    "\n"
    "TAPESCAN_PC=fast|xt|at chooses the PC that plays it (fast when unset).\n"
    "Exit status: 0 after a complete listing, or a complete render whose listing's\n"
    "reader left early (| head); 1 after a usage line, a file that is not there, a\n"
    "sound file that cannot be written, or Ctrl-C; 5 after the unhandled-error report.\n"
    "Whenever it is not 0 (but after Ctrl-C) a line on standard error says why.\n"
    "The manual: man ./man/tapescan-wav.1 in the source folder, man tapescan-wav once\n"
    "installed.\n";

// A message on standard output, before the DOS is there; on a terminal with a name's
// control bytes shown as the listing shows them (platform::shown_on_terminal).
void say(const std::string& text) {
  const std::string shown = ::isatty(1) ? platform::shown_on_terminal(text) : text;
  ssize_t ignored = ::write(1, shown.data(), shown.size());
  (void)ignored;
}

// The message on standard output (no line end), and `why` on standard error.
[[noreturn]] void refuse(const std::string& text, const std::string& why) {
  say(text);
  platform::say_on_error("tapescan-wav: " + why + "\n", true);
  ::_exit(1);
}

// Why the sound file failed, in words: "OUT.wav: cannot be written (No space left on
// device); the incomplete file is removed", "OUT.wav: cannot be written (Broken
// pipe)" for a pipe, or where the file went.
std::string sound_file_line(const platform::SoundFileFailure& f) {
  using platform::OutputFate;
  const std::string why = f.error != 0 ? std::string(" (") + std::strerror(f.error) + ")" : std::string();
  const std::string moved = "was moved while it was written (its folder renamed, say), and " +
                            (f.fate.now.empty() ? std::string("is left where it went") : "is now " + f.fate.now);
  const std::string removed = "was removed while it was written (its folder with it, or by another program)";
  if (f.lost) {
    return f.name + ": is no longer there under that name: " +
           (f.fate.kind == OutputFate::kMoved ? "the complete file " + moved : "the file " + removed);
  }
  std::string fate;
  switch (f.fate.kind) {
    case OutputFate::kNothing: break;
    case OutputFate::kKept: fate = "; the file that was there is left as it was"; break;
    case OutputFate::kRemoved: fate = "; the incomplete file is removed"; break;
    case OutputFate::kTaken: fate = "; the file now there was put in its place by another program, and is left as it is"; break;
    case OutputFate::kGone: fate = "; the incomplete file " + removed; break;
    case OutputFate::kMoved: fate = "; the incomplete file " + moved; break;
  }
  return f.name + ": cannot be written" + why + fate;
}

platform::SoundFileSink* sound_file = nullptr;
std::string sound_name;

// On the way out after the sound file failed (its report is on standard output by
// then): why, on standard error.
platform::SoundFileSink* sound_file_to_explain = nullptr;
void explain_sound_file_failure(void*) {
  if (sound_file_to_explain && sound_file_to_explain->failed() && !platform::pending_signal) {
    platform::say_on_error("tapescan-wav: " + sound_file_line(sound_file_to_explain->failure()) + "\n", true);
  }
}

// The first file the lister opens is the voice file: the sound file may not be it.
void voice_file_opened(int fd) {
  if (!sound_file) return;
  platform::SoundFileSink* const file = sound_file;
  sound_file = nullptr;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && file->is_file(st.st_dev, st.st_ino)) {
    file->abandon();
    say("Sorry, can't create file " + sound_name);
    platform::say_on_error("tapescan-wav: " + sound_name + ": is the voice file itself, which is left as it is\n", true);
    platform::exit_program(1);
  }
  // From here on the file may fail, and the sink lives to the end: a machine that
  // could not be set up destroyed it before any voice file opened.
  sound_file_to_explain = file;
  file->allow_writing();
}

// TAPESCAN_SEGMENTS, for the tests and measurements of the machine in segments:
// "never", "always", or "always-wrong" (every prediction made wrong); otherwise where
// they pay (a long sound, cores to spare).
TAPESCAN::MACHINE::SEGMENTS_USE segments_from_environment() {
  using USE = TAPESCAN::MACHINE::SEGMENTS_USE;
  const char* const v = std::getenv("TAPESCAN_SEGMENTS");
  const std::string value = v ? v : "";
  return value == "always"         ? USE::ALWAYS
         : value == "always-wrong" ? USE::ALWAYS_PREDICTED_WRONG
         : value == "never"        ? USE::NEVER
                                   : USE::WHERE_THEY_PAY;
}

// TAPESCAN_THREADS, for the tests of the sound chain's two ways: "never" (the stages
// on the machine's thread) or "always" (on threads of their own wherever they start,
// however busy the other cores are; a sound of under 3 s still renders on the machine's
// thread); otherwise where they pay (spare_cores.h). The sound is the same either way.
platform::SpeakerSound::Threads threads_from_environment() {
  using Threads = platform::SpeakerSound::Threads;
  const char* const v = std::getenv("TAPESCAN_THREADS");
  const std::string value = v ? v : "";
  return value == "always" ? Threads::kWheneverTheyStart : value == "never" ? Threads::kNone : Threads::kWhereTheyPay;
}

}  // namespace

int main(int argc, char** argv) {
  TAPESCAN::PREPARE_PROCESS("tapescan-wav");
  TAPESCAN::ANSWER_HELP_OR_VERSION(argc, argv, "tapescan-wav", kHelp);
  const platform::PcModel& model = TAPESCAN::MODEL_FROM_ENVIRONMENT("tapescan-wav");
  if (argc != 3) {
    refuse("usage:tapescan-wav filename wavfile",
           "expects a voice file and a sound file (tapescan-wav FILE.voc OUT.wav; tapescan-wav --help)");
  }
  TAPESCAN::REFUSE_STANDARD_INPUT(argv[1], "tapescan-wav");
  sound_name = argv[2];
  if (sound_name == "-") {
    refuse("Sorry, can't create file -",
           "-: standard output carries the listing, so the sound goes to a file with a name (./- names a file called -)");
  }
  if (!platform::SoundFileSink::writes(sound_name)) {
    refuse("Sorry, can't create file " + sound_name,
           sound_name + ": not a kind of sound file this program writes (" + platform::SoundFileSink::kKnownExtensions + ")");
  }
  std::unique_ptr<platform::SoundFileSink> sink;
  try {
    sink = std::make_unique<platform::SoundFileSink>(sound_name);
  } catch (const platform::SoundError& e) {
    refuse("Sorry, can't create file " + sound_name, sound_name + ": cannot be written (" + e.what() + ")");
  } catch (const std::bad_alloc&) {
    platform::end_for_lack_of_storage();
  } catch (const platform::LibraryError& e) {
    // The format's library is not installed as it should be.
    platform::say_on_error(std::string("tapescan-wav: ") + e.what() + "\n", false);
    ::_exit(1);
  }
  // The voice file itself, however spelled (links included), is left untouched.
  struct stat st{};
  if (::stat(argv[1], &st) == 0 && sink->is_file(st.st_dev, st.st_ino)) {
    sink->abandon();
    refuse("Sorry, can't create file " + sound_name, sound_name + ": is the voice file itself, which is left as it is");
  }
  // Nor is the sound written into a standard stream's file or pipe (`> OUT.wav`,
  // /dev/stdout), where the listing would be mixed into it. A device keeps neither
  // (/dev/null), or shows both.
  for (const int fd : {1, 2, 0}) {
    if (::fstat(fd, &st) == 0 && !S_ISCHR(st.st_mode) && sink->is_file(st.st_dev, st.st_ino)) {
      sink->abandon();
      static const char* const kStreams[] = {"input's", "output's", "error's"};
      refuse("Sorry, can't create file " + sound_name, sound_name + ": is standard " + kStreams[fd] + " file too" +
                                                           (fd == 1 ? ", where the listing goes" : "") +
                                                           ": the sound cannot share it");
    }
  }
  sound_file = sink.get();
  platform::on_exit(explain_sound_file_failure, nullptr);  // (after the sink's own clean-ups)
  TAPESCAN::MACHINE machine;
  machine.program = "tapescan-wav";
  machine.keyboard = false;
  machine.reader_may_leave = true;
  machine.start = platform::StartTime::fixed();
  machine.model = &model;
  machine.on_open = voice_file_opened;
  machine.segments = segments_from_environment();
  machine.threads = threads_from_environment();
  TAPESCAN::RUN({argv[1]}, std::move(sink), std::move(machine));
}
