// TAPESCAN: the main procedure of the voice-file lister. It checks that the command
// line holds one parameter, opens the voice file, lists and plays its blocks one by
// one (HANDLE_BLOCK) until the terminator, and closes the file.
#pragma once

#include "voc/voc_data.h"

namespace TAPESCAN {

enum class BLOCK_OUTCOME : uint8_t { FINISHED, MORE_TO_COME };

// The two formatters of the block report.
struct PACKING_PRINTER {
  // The name in upper case, width 0 (no filling).
  void PUT(VOC_DATA::PACKING pack) const;
};
struct DURATION_PRINTER {
  // 7 places before the point (six digits of 524287 and a sign), 4 after, no
  // exponent: the format of TEXT_IO.PUT_DURATION.
  void PUT(VOC_DATA::TIME_SPAN span) const;
};

struct FORMATTERS {
  PACKING_PRINTER PACK_IO;
  DURATION_PRINTER DURATION_IO;
};

// Reads the next block, writes CR LF and its report line, and plays sound and
// silence blocks. FINISHED after the terminator.
BLOCK_OUTCOME HANDLE_BLOCK(VOC_DATA::VOC_FILE& file, const FORMATTERS& formatters);

// The main procedure. Returns after a complete listing; halts with status 1 after
// the usage line or the not-found message; any other error leaves it.
void TAPESCAN();

}  // namespace TAPESCAN
