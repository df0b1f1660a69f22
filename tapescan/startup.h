// The start-up of the lister, in its order: traps and the Ctrl-Break handler,
// standard input and output, the DOS version check, the module initialisations,
// then the main procedure TAPESCAN.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/virtual_pc.h"
#include "platform/sound/sound_sink.h"

namespace TAPESCAN {

// The first thing each program does, before it opens or creates anything: closed
// standard streams are opened on /dev/null (platform::open_standard_streams), the
// traps are routed and the signal handlers installed, so that a signal that comes
// while the sound file is being made is noticed and ends the run by its clean-ups.
// A reserve of address space is kept from then on for the report and the clean-ups
// after a lack of storage (platform::end_for_lack_of_storage).
// `program` names the program in its lines on standard error from then on.
void PREPARE_PROCESS(const char* program = "tapescan");
inline constexpr std::size_t kStorageReserve = std::size_t{256} << 10;
// And under a limit on the stack below kStackNeed the program ends at once, status 1,
// with a line on standard error that says so: nothing is opened, created or written.
// The encoders run on the threads too, whose stacks are as large as the limit; an Ogg
// render takes some 144 KiB, the others less.
inline constexpr std::size_t kStackNeed = std::size_t{1} << 20;

// Steps 2 to 4 on the installed DOS and PC: text files on handles 0 and 1, the
// version check (below 2.0: the message through function 09h, then function 00h),
// and the modules' initialisation in dependency order.
void START_UP(platform::VirtualPc& pc);

// The options every command-line tool answers, looked for as the first argument:
// `--help` (or `-h`) writes `help` to standard output, `--version` the program's name
// and version; either ends the program with status 0 (1 when standard output cannot
// take the text). Returns when the first argument is none of them.
void ANSWER_HELP_OR_VERSION(int argc, char** argv, const char* program, const char* help);

// The PC that the environment variable TAPESCAN_PC names; the default when it is not
// set or empty. When it names one, the model is named once on standard error
// ("PROGRAM: playing on the xt (8088, 4.77 MHz)"); an unknown name is refused there,
// naming the known ones, and the program ends with status 1.
const platform::PcModel& MODEL_FROM_ENVIRONMENT(const char* program);

// `-` as the voice file, where a tool often reads standard input: the voice file is
// read with seeks, so it must be a file with a name. Refused as a file that cannot be
// found ("Sorry, can't find file -"), with a line on standard error that says so,
// status 1. Returns when `name` is not "-".
void REFUSE_STANDARD_INPUT(const char* name, const char* program);

// How the PC and the DOS under the program are set up.
struct MACHINE {
  const char* program = "tapescan";  // the name that starts its lines on standard error
  bool keyboard = true;  // false for a run without one (the WAV renderer)
  // The moment the PC starts at; when none is given, the host's clock's now (read only
  // then: a fixed start opens no time zone file).
  std::optional<platform::StartTime> start;
  const platform::PcModel* model = &platform::fast_pc();
  // Whether the sound chain takes threads, and where (kNone: a web page has none).
  platform::SpeakerSound::Threads threads = platform::SpeakerSound::Threads::kWhereTheyPay;
  std::function<void(int fd)> on_open;  // see platform::HostDos::Options
  // Standard output's reader may leave and the run go on (the WAV renderer, whose
  // sound file is its work): the listing stops there, and a line on standard error
  // says so at the end.
  bool reader_may_leave = false;
  // Whether the machine runs in segments over the cores (speaker/segments.h), for a
  // render without a keyboard: never, where it pays (a long sound, cores to spare), or
  // for any sound (tests; also with every prediction made wrong). Decided when the
  // voice file opens; the sound is the same either way.
  enum class SEGMENTS_USE { NEVER, WHERE_THEY_PAY, ALWAYS, ALWAYS_PREDICTED_WRONG };
  SEGMENTS_USE segments = SEGMENTS_USE::NEVER;
};

// The whole program (after PREPARE_PROCESS): builds the PC on the sink and the DOS
// over the host, runs the start-up and TAPESCAN, and ends the process with the
// program's exit status. Every ending with a status other than 0, but Ctrl-C's, also
// says why in one line on standard error (failure_line.h). A failure of the sound ends
// it too: a write to the sink that failed with the sink's report on standard output
// and status 1, a lack of storage as STORAGE_ERROR.
[[noreturn]] void RUN(std::vector<std::string> args, std::unique_ptr<platform::SoundSink> sink, MACHINE machine);

}  // namespace TAPESCAN
