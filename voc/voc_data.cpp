/*
 * Turns block kinds and packing codes into printable names, returned as string literals that the
 * caller must not free.
 */
#include "voc/voc_data.h"

namespace VOC_DATA {

const char* NAME(BLOCK_KIND kind) noexcept {
  switch (kind) {
    case BLOCK_KIND::TERMINATOR: return "TERMINATOR";
    case BLOCK_KIND::VOICE_DATA: return "VOICE_DATA";
    case BLOCK_KIND::VOICE_CONTINUATION: return "VOICE_CONTINUATION";
    case BLOCK_KIND::SILENCE: return "SILENCE";
    case BLOCK_KIND::MARKER: return "MARKER";
    case BLOCK_KIND::TEXT: return "TEXT";
    case BLOCK_KIND::START_REPEAT: return "START_REPEAT";
    case BLOCK_KIND::END_REPEAT: return "END_REPEAT";
  }
  // Reached only by a value outside the enumerators, such as a cast of 9; callers then get an
  // empty string, not null.
  return "";
}

const char* NAME(PACKING pack) noexcept {
  switch (pack) {
    case PACKING::UNPACKED: return "UNPACKED";
    case PACKING::HALVED: return "HALVED";
    case PACKING::THIRDS: return "THIRDS";
    case PACKING::QUARTERED: return "QUARTERED";
  }
  return "";
}

}  // namespace VOC_DATA
