// A small program on the platform layer, run by the terminal tests under a
// pseudo-terminal: it switches the terminal to key-at-a-time input as tapescan
// does and leaves by the way its argument names.
#include <unistd.h>

#include <string>

#include "dos/command_line.h"
#include "dos/rtext_io.h"
#include "dos/text_io.h"
#include "platform/dos/host_dos.h"
#include "platform/host/process.h"
#include "platform/runtime/program.h"
#include "platform/host/terminal.h"

namespace {

DECLARE_ERROR(PROBE_ERROR, "PROBE.PROBE_ERROR");
std::string mode;

void DEEP() {
  ROUTINE("PROBE.DEEP");
  AT RAISE(PROBE_ERROR);
}

void PROBE() {
  ROUTINE("PROBE");
  AT TEXT_IO::PUT("ready\r\n");
  if (mode == "report") {
    AT DEEP();
  } else if (mode == "halt") {
    AT COMMAND_LINE::HALT(1);
  } else if (mode == "key") {
    // Wait for a key without reading it, then end normally.
    for (;;) {
      AT if (RTEXT_IO::KEYPRESS()) break;
      usleep(1000);
    }
    AT TEXT_IO::PUT("seen\r\n");
  } else if (mode == "wait") {
    // Poll until a signal ends the program.
    for (;;) {
      AT RTEXT_IO::KEYPRESS();
      usleep(1000);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::install_signal_handlers();
  platform::HostDos::Options options;
  for (int i = 1; i < argc; ++i) options.args.emplace_back(argv[i]);
  static platform::HostDos host(options);
  platform::install_dos(&host);
  TEXT_IO::INITIALIZE();
  platform::enter_key_mode();
  mode = COMMAND_LINE::PARAMETER(1);
  platform::run_main(PROBE);
}
