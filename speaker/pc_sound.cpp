#include "speaker/pc_sound.h"

#include "platform/pc/installed_pc.h"
#include "platform/pc/built_in_pc.h"
#include "platform/pc/virtual_pc.h"

namespace PC_SOUND {

void SET_RATE(uint16_t RATE) {
  ROUTINE("PC_SOUND.SET_RATE");
  AT if (RATE < 19) RAISE(NUMERIC_ERROR);
  STATE.PERIOD = static_cast<uint16_t>(TIMER_HZ / RATE);
}

// The program's forms bind the routines to the installed PC; they are the same
// routines, so they open no frame of their own.
void INITIALIZE() { INITIALIZE(platform::pc()); }
void PREPARE_TIMER() { PREPARE_TIMER(platform::pc()); }
void PLAY_BUFFER(const uint8_t* BUFFER, uint16_t COUNT) {
  platform::pc().drive([=](auto& hw) { PLAY_BUFFER(hw, BUFFER, COUNT); });
}

}  // namespace PC_SOUND
