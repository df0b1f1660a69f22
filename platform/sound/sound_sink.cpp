/*
 * Lets a failed sink say so first, then exits with status 1.
 */
#include "platform/sound/sound_sink.h"

#include "platform/dos/process.h"

namespace platform {

void SoundSink::report_failure() {
  say_failure();
  exit_program(1);
}

}  // namespace platform
