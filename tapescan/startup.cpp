#include "tapescan/startup.h"

#include <algorithm>
#include <optional>

#include "platform/sound/spare_cores.h"
#include "speaker/segments.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/pc/installed_pc.h"
#include "platform/pc/built_in_pc.h"
#include "dos/text_io.h"
#include "platform/dos/host_dos.h"
#include "platform/host/process.h"
#include "platform/host/stdout_writer.h"
#include "platform/runtime/program.h"
#include "platform/host/terminal.h"
#include "speaker/clock.h"
#include "speaker/pc_sound.h"
#include "tapescan/failure_line.h"
#include "tapescan/sound_length.h"
#include "tapescan/tapescan.h"

namespace TAPESCAN {

const platform::PcModel& MODEL_FROM_ENVIRONMENT(const char* program) {
  const char* const name = std::getenv("TAPESCAN_PC");
  if (!name || !*name) return platform::fast_pc();  // set but empty: as not set
  const platform::PcModel* const model = platform::model_named(name);
  if (!model) {
    // (The name as escaped_controls shows it.)
    platform::say_on_error(std::string(program) + ": TAPESCAN_PC=" + name + " names no PC; the known ones are " +
                               platform::known_models() + "\n",
                           false);
    std::exit(1);
  }
  std::fprintf(stderr, "%s: playing on the %s (%s)\n", program, model->name, model->description);
  std::fflush(stderr);
  return *model;
}

void START_UP(platform::VirtualPc& pc) {
  TEXT_IO::INITIALIZE();
  const uint16_t version = platform::dos().version();
  if ((version & 0xFF) < 2) {
    platform::dos().print("** This Program Requires MS-DOS 2.0 or newer$");
    platform::dos().terminate(0);
  }
  // COMMAND_LINE, VOC_DATA: nothing to set up.
  PC_SOUND::INITIALIZE(pc);
  CLOCK::INITIALIZE();
  PC_SOUND::PREPARE_TIMER(pc);
  // DOS_IO, VOC_IO, the text facility, RTEXT_IO and VOC_PC keep no state to set up.
}

namespace {
platform::VirtualPc* program_pc = nullptr;
platform::HostDos* host_dos = nullptr;
const char* program_name = "tapescan";  // what the lines on standard error start with

// The sound has failed. A write to the sink: "Sorry, can't write file" and the sink's
// name on standard output, on a line of its own, and status 1. A lack of storage: the
// program's STORAGE_ERROR. A signal that came meanwhile ends the run instead (a write
// to a pipe gives up for it).
[[noreturn]] void SOUND_FAILED(const platform::SoundFailure& failure) {
  platform::poll_signals();
  // The listing held back, as far as it went before the failure's place.
  if (host_dos) host_dos->release_listing(failure.at_flush);
  if (failure.storage) platform::end_for_lack_of_storage();
  if (!failure.output.empty()) platform::write_stdout("\r\nSorry, can't write file " + failure.output);
  platform::exit_program(1);
}

void PROGRAM() {
  try {
    START_UP(*program_pc);
    TAPESCAN();
  } catch (const platform::SoundFailed& failed) {
    SOUND_FAILED(failed.failure);  // (the routines that were running have ended)
  }
}

// On every way out: the rest of the sound rendered and the sink finished, or given up.
// Then the listing held back goes out whole (none of it after a signal: standard
// output may be a pipe that nobody reads).
void FINISH_SOUND(void* pc) {
  if (const platform::SoundFailure* failure = static_cast<platform::VirtualPc*>(pc)->finish()) SOUND_FAILED(*failure);
  if (!host_dos) return;
  host_dos->release_listing(platform::pending_signal ? 0 : UINT64_MAX);
  if (const int err = host_dos->listing_error(); err != 0) {
    platform::say_on_error(std::string(program_name) + ": the listing could not be written to standard output (" +
                               std::strerror(err) + ")\n",
                           false);
    platform::exit_program(5);
  }
}

// The machine (of `model`, as the program made it) in segments from here on, where
// `use` says so for a sound of `seconds` (0: not known).
void USE_SEGMENTS(MACHINE::SEGMENTS_USE use, const platform::PcModel& model, double seconds) {
  using USE = MACHINE::SEGMENTS_USE;
  if (use == USE::NEVER || (use == USE::WHERE_THEY_PAY && seconds < SEGMENTS::kPayFrom)) return;
  // (The cores are asked for only then: a short sound is not kept waiting for them.)
  const int spare = platform::spare_cores_here();
  SEGMENTS::OPTIONS options;
  if (use == USE::WHERE_THEY_PAY) {
    if (spare < SEGMENTS::kCoresBeside + 2) return;
    options.WORKERS = std::min(spare - SEGMENTS::kCoresBeside, SEGMENTS::kMostWorkers);
  } else {
    options.WORKERS = std::clamp(spare, 2, SEGMENTS::kMostWorkers);
    options.WRONG_PREDICTIONS = use == USE::ALWAYS_PREDICTED_WRONG;
  }
  options.SEGMENT_SECONDS = SEGMENTS::SEGMENT_SECONDS(seconds, options.WORKERS);
  // TAPESCAN_SEGMENTS_TELL=1, for the benchmarks: the segments and their predictions
  // counted on standard error.
  if (const char* tell = std::getenv("TAPESCAN_SEGMENTS_TELL"); tell && std::string_view(tell) == "1") {
    options.TELL = [](size_t segments, size_t held) {
      platform::say_on_error("tapescan-wav: the machine in " + std::to_string(segments) +
                                 " segments, " + std::to_string(held) + " of them started as predicted\n",
                             true);
    };
  }
  static std::optional<SEGMENTS::RENDER> render;
  render.emplace(*program_pc, model, options);
}

int voice_fd = -1;  // the first file opened: the voice file

// The words of the command tail, as COMMAND_LINE counts them.
std::vector<std::string> tail_words() {
  std::vector<std::string> words;
  const std::string tail = host_dos->command_tail();
  for (size_t p = 0; p < tail.size();) {
    if (tail[p] == ' ') {
      ++p;
      continue;
    }
    const size_t end = std::min(tail.find(' ', p), tail.size());
    words.push_back(tail.substr(p, end - p));
    p = end;
  }
  return words;
}

ENDING ending_now() {
  ENDING ending;
  ending.program = program_name;
  if (!host_dos) return ending;  // before the DOS is there
  const std::vector<std::string> words = tail_words();
  if (!words.empty()) ending.voice_file = host_dos->real_name(words[0]);
  ending.host_error = host_dos->last_host_error();
  struct stat st{};
  const off_t at = voice_fd >= 0 ? ::lseek(voice_fd, 0, SEEK_CUR) : -1;
  if (at >= 0 && ::fstat(voice_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    ending.position = at;
    ending.size = st.st_size;
  }
  return ending;
}

// After the unhandled-error report, whose last line has ended.
void say_ending_error(const rt::Error* error) { platform::say_on_error(FAILURE_LINE(error, ending_now()), false); }

// At the end, when standard output's reader left early.
void say_listing_cut(void*) {
  if (!host_dos || !host_dos->listing_cut()) return;
  std::string text = std::string(program_name) + ": the listing was cut short: standard output's reader left before its end (" +
                     std::strerror(EPIPE) + ")";
  if (platform::ending_status() == 0) text += "; the render went on to its end";
  platform::say_on_error(text + "\n", false);
}

// Status 1 from the main procedure: after the usage line or the not-found message,
// neither of which ends its line.
void say_halt(uint8_t status) {
  if (status != 1) return;
  const ENDING ending = ending_now();
  platform::say_on_error(tail_words().size() == 1 ? NOT_FOUND_LINE(ending) : USAGE_LINE(ending), true);
}
}  // namespace

void PREPARE_PROCESS(const char* program) {
  platform::open_standard_streams();
#ifndef __EMSCRIPTEN__
  if (const size_t limit = platform::stack_limit(); limit < kStackNeed) {
    platform::say_on_error(std::string(program) + ": the stack limit is " + std::to_string(limit >> 10) +
                               " KiB, below the " + std::to_string(kStackNeed >> 10) +
                               " KiB this program needs (ulimit -s " + std::to_string(kStackNeed >> 10) + ")\n",
                           false);
    ::_exit(1);
  }
#endif
  platform::install_terminate_handler(program);
  platform::install_numeric_trap();
  platform::install_signal_handlers();
  platform::keep_reserve(kStorageReserve);
  program_name = program;
  platform::tell_ending_error(say_ending_error);
}

void ANSWER_HELP_OR_VERSION(int argc, char** argv, const char* program, const char* help) {
  if (argc < 2) return;
  const std::string_view option = argv[1];
  std::string text;
  if (option == "--help" || option == "-h") text = help;
  else if (option == "--version") text = std::string(program) + " " TAPESCAN_VERSION "\n";
  else return;
  for (std::string_view left = text; !left.empty();) {
    const ssize_t n = ::write(1, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      platform::say_on_error(std::string(program) + ": the text could not be written to standard output (" +
                                 std::strerror(errno) + ")\n", false);
      ::_exit(1);
    }
    left.remove_prefix(static_cast<size_t>(n));
  }
  ::_exit(0);
}

void REFUSE_STANDARD_INPUT(const char* name, const char* program) {
  if (std::string_view(name) != "-") return;
  const std::string_view message = "Sorry, can't find file -";
  ssize_t ignored = ::write(1, message.data(), message.size());
  (void)ignored;
  platform::say_on_error(std::string(program) +
                             ": -: the voice file is read from a file, not from standard input (./- names a file called -)\n",
                         true);
  ::_exit(1);
}

void RUN(std::vector<std::string> args, std::unique_ptr<platform::SoundSink> sink, MACHINE machine) {
  try {
    static const std::unique_ptr<platform::VirtualPc> machine_pc =
        platform::make_pc(std::move(sink), machine.start ? *machine.start : platform::StartTime::from_host_clock(),
                          *machine.model, machine.threads);
    platform::VirtualPc& pc = *machine_pc;
    // (The listing held back goes out with the sound's end, before it is known whether it was cut.)
    if (machine.reader_may_leave) platform::on_exit(say_listing_cut, nullptr);
    platform::on_exit(FINISH_SOUND, &pc);
    static platform::ScopedPc use_pc(pc);
    platform::HostDos::Options options;
    options.args = std::move(args);
    options.machine = &pc;
    options.keyboard = machine.keyboard;
    options.on_open = [then = std::move(machine.on_open), keyboard = machine.keyboard, segments = machine.segments,
                       model = machine.model](int fd) {
      if (voice_fd < 0) {
        voice_fd = fd;
        // Threads for the sound only where it is long enough to pay for them.
        const std::optional<double> seconds = expected_sound_seconds(fd);
        if (seconds) program_pc->expect_sound(*seconds);
        if (!keyboard) USE_SEGMENTS(segments, *model, seconds.value_or(0));
      }
      if (then) then(fd);
    };
    options.on_terminate = say_halt;
    options.reader_may_leave = machine.reader_may_leave;
    static platform::HostDos host(std::move(options));
    platform::install_dos(&host);
    program_name = machine.program;
    host_dos = &host;
    program_pc = &pc;
    pc.on_flushed([](void* dos) { static_cast<platform::HostDos*>(dos)->release_listing(); }, &host);
  } catch (const std::bad_alloc&) {
    platform::end_for_lack_of_storage();  // (a sound file made before is removed with its sink)
  }
  if (machine.keyboard) platform::enter_key_mode();
  platform::run_main(PROGRAM, say_ending_error);
}

}  // namespace TAPESCAN
