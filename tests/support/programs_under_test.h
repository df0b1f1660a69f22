#pragma once
// The three programs as the end-to-end tests run them: the ones this build made, or
// an older build's under PROGRAMS_UNDER_TEST (program_test::under_test): each one
// that the test's CMake stanza names (TAPESCAN_BIN, TAPESCAN_WAV_BIN, SIGNFLIP_BIN).

#include <string>
#include <vector>

#include "tests/support/program_run.h"

namespace program_test {

#ifdef TAPESCAN_BIN
inline const std::string kTapescan = under_test(TAPESCAN_BIN);
#endif
#ifdef TAPESCAN_WAV_BIN
inline const std::string kTapescanWav = under_test(TAPESCAN_WAV_BIN);
#endif
#ifdef SIGNFLIP_BIN
inline const std::string kSignflip = under_test(SIGNFLIP_BIN);
#endif

// No sound device to be had: the live player keeps the host clock's pace in silence.
inline const std::vector<std::string> kNoDevice = {"XDG_RUNTIME_DIR=/nonexistent", "SDL_AUDIODRIVER=pulseaudio",
                                                   "PULSE_SERVER="};

}  // namespace program_test
