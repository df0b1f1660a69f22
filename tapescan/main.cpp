// tapescan FILE: lists a voice file and plays it through the sound device.
#include "platform/sound/device_sink.h"
#include "tapescan/startup.h"

namespace {
// Goes to standard output exactly as it stands, so the text must carry its own line ends, the last
// one included.
constexpr const char* kHelp =
    "usage: tapescan FILE.voc\n"
    "Lists the blocks of a Creative Voice File, one line each, and plays its sound and\n"
    "silences through an emulated PC speaker on the sound device. A key press cuts a\n"
    "silence short; Ctrl-C ends the program with status 1.\n"
    "\n"
    "  -h, --help  this text\n"
    "  --version   the program's version\n"
    "\n"
    "TAPESCAN_PC=fast|xt|at chooses the PC that plays it (fast when unset).\n"
    "Exit status: 0 after a complete listing; 1 after the usage line, a file that is not\n"
    "there, or Ctrl-C; 5 after the unhandled-error report. Whenever it is not 0 (but\n"
    "after Ctrl-C) a line on standard error says why. tapescan-wav FILE.voc OUT.wav\n"
    "writes the sound to a file instead.\n"
    "The manual: man ./man/tapescan.1 in the source folder, man tapescan once installed.\n";
}  // namespace

int main(int argc, char** argv) {
  // Comes first because it opens the standard streams and installs the signal handlers that the
  // later steps rely on; too small a stack limit ends the run here with status 1.
  TAPESCAN::PREPARE_PROCESS();
  TAPESCAN::ANSWER_HELP_OR_VERSION(argc, argv, "tapescan", kHelp);
  // With no name or several, nothing is refused here: the run goes on, and say_halt adds the usage
  // line once the lister halts with status 1.
  if (argc == 2) TAPESCAN::REFUSE_STANDARD_INPUT(argv[1], "tapescan");
  TAPESCAN::MACHINE machine;
  // RUN dereferences this pointer without a null check, so it must be set before the call.
  machine.model = &TAPESCAN::MODEL_FROM_ENVIRONMENT("tapescan");
  TAPESCAN::RUN(std::vector<std::string>(argv + 1, argv + argc), platform::make_device_sink("tapescan"), machine);
}
