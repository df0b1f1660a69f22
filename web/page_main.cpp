// The lister in the web page: `tapescan FILE MODEL BIN` with FILE one of the page's
// files (emscripten's in-memory file system, served by the DOS layer as any host's
// files), MODEL the PC it plays on (fast, xt, at) and BIN the samples in each stretch of
// the page's waveform. The listing and the unhandled-error report
// reach the page byte by byte through standard output, the line that says why a run
// failed through standard error, the render through PageSink, and the exit status
// comes back from callMain. Like tapescan-wav: no keyboard, and the machine starts at
// the same moment on every run.
#include <emscripten.h>

#include <cstdlib>

#include "platform/pc/installed_pc.h"
#include "platform/pc/time_base.h"
#include "tapescan/startup.h"
#include "web/page_sink.h"

int main(int argc, char** argv) {
  TAPESCAN::PREPARE_PROCESS();
  const platform::PcModel* model = argc == 4 ? platform::model_named(argv[2]) : nullptr;
  const long bin = argc == 4 ? std::atol(argv[3]) : 0;
  if (!model || bin < 1) return 2;  // the page always names a known model and a bin
  TAPESCAN::MACHINE machine;
  machine.program = "tapescan";
  machine.keyboard = false;
  machine.start = platform::StartTime::fixed();
  machine.model = model;
  machine.threads = platform::SpeakerSound::Threads::kNone;
  TAPESCAN::RUN({argv[1]}, std::make_unique<web::PageSink>(static_cast<size_t>(bin)), std::move(machine));
}

// Where the machine is in its sound, in samples of the render from its start: the page
// asks at the start of every report line, to mark the line's block on the waveform.
extern "C" EMSCRIPTEN_KEEPALIVE double page_now_samples() {
  if (!platform::installed_pc) return 0;
  return static_cast<double>(platform::installed_pc->now()) * platform::kSinkRate / platform::timing::kPitHz;
}
