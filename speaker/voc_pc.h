// VOC_PC: plays one VOICE_BLOCK on the internal speaker. A sound block is halved in
// place into level codes (HALVE) and sounded by PC_SOUND at the block's rate; a
// silence is waited out on the clock, ending early when a key is waiting; every
// other kind is ignored.
#pragma once

#include "dos/rtext_io.h"
#include "platform/pc/virtual_pc.h"
#include "platform/runtime/errors.h"
#include "platform/pc/hardware.h"
#include "speaker/clock.h"
#include "speaker/pc_sound.h"
#include "voc/voc_data.h"

namespace VOC_PC {

// Converts an UNPACKED VOICE_DATA block in place into level codes, two a byte, high
// nibble first: each code from the step between two neighbouring samples under a
// gain that follows how often the result had to be clipped (AUTO_GAIN), or gain 8.
// A block with another packing is left unchanged; a block of another kind is
// refused with CONSTRAINT_ERROR.
void HALVE(VOC_DATA::VOICE_BLOCK& BLOCK, bool AUTO_GAIN);

// Plays a VOICE_DATA block or waits out a SILENCE block and returns when it is done
// or, for a silence, when a key is waiting. Other kinds return at once.
template <platform::Hardware H>
void PLAY(H& hw, VOC_DATA::VOICE_BLOCK& BLOCK) {
  ROUTINE("VOC_PC.PLAY");
  using VOC_DATA::BLOCK_KIND;
  if (BLOCK.KIND() == BLOCK_KIND::SILENCE) {
    AT const CLOCK::TIME END_TIME = CLOCK::ADD(CLOCK::CURRENT_TIME(hw), BLOCK.SILENCE_TIME());
    for (;;) {
      AT if (!CLOCK::EARLIER(CLOCK::CURRENT_TIME(hw), END_TIME)) return;
      AT if (RTEXT_IO::KEYPRESS()) return;
    }
  }
  if (BLOCK.KIND() == BLOCK_KIND::VOICE_DATA) {
    AT PC_SOUND::SET_RATE(static_cast<uint16_t>(BLOCK.RATE().value()));
    AT if (BLOCK.PACK() == VOC_DATA::PACKING::UNPACKED) HALVE(BLOCK, true);
    AT PC_SOUND::PLAY_BUFFER(hw, BLOCK.SAMPLES().data(), BLOCK.LENGTH());
  }
}

// The same on the program's PC.
void PLAY(VOC_DATA::VOICE_BLOCK& BLOCK);

// Where the playback stands between two blocks, as a value: the machine
// (platform::MachineState) and what the driver and the clock carry from one block to
// the next (PC_SOUND's period, saved port and level table; the clock's date and tick
// word). HALVE's gain, carry and clip score begin anew with each block. From equal
// states the same blocks play the same edges at the same times.
struct BOUNDARY {
  platform::MachineState MACHINE;
  PC_SOUND::MODULE_STATE SOUND;
  CLOCK::MODULE_STATE TIME;

  friend bool operator==(const BOUNDARY&, const BOUNDARY&) = default;
};
// The state of `pc` and the modules now.
BOUNDARY SAVED(const platform::VirtualPc& pc);
// `pc` (its sound not started, its edges diverted) and the modules put into `state`.
void RESUME(platform::VirtualPc& pc, const BOUNDARY& state);

}  // namespace VOC_PC
