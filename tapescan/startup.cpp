#include "tapescan/startup.h"

#include <utility>

#include "dos/text_io.h"
#include "platform/dos/host_dos.h"
#include "platform/dos/process.h"
#include "platform/runtime/program.h"
#include "platform/dos/terminal.h"
#include "speaker/clock.h"
#include "speaker/pc_sound.h"
#include "tapescan/tapescan.h"

namespace TAPESCAN {

void PREPARE_PROCESS() {
  platform::open_standard_streams();
  platform::install_numeric_trap();
  platform::install_signal_handlers();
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

void PROGRAM() {
  START_UP(*program_pc);
  TAPESCAN();
}
}  // namespace

void RUN(std::vector<std::string> args, std::unique_ptr<platform::SoundSink> sink, MACHINE machine) {
  static const std::unique_ptr<platform::VirtualPc> machine_pc =
      platform::make_pc(std::move(sink), machine.start, *machine.model);
  platform::VirtualPc& pc = *machine_pc;
  static platform::ScopedPc use_pc(pc);
  platform::HostDos::Options options;
  options.args = std::move(args);
  options.machine = &pc;
  options.keyboard = machine.keyboard;
  options.on_open = std::move(machine.on_open);
  static platform::HostDos host(std::move(options));
  platform::install_dos(&host);
  if (machine.keyboard) platform::enter_key_mode();
  program_pc = &pc;
  platform::run_main(PROGRAM);
}

}  // namespace TAPESCAN
