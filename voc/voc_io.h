// VOC_IO: the reader of Creative Voice Files. OPEN checks the 26-byte header and
// moves to the first block, READ delivers one block (or the next chunk of at most
// MAX_CHUNK sample bytes of a long voice run) per call, CLOSE closes the file.
// All file access goes through DOS_IO on the DOS_FILE of the caller's VOC_FILE;
// the module keeps no state of its own.
//
// Calling order: a new VOC_FILE, OPEN, READ until a TERMINATOR block, CLOSE.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/runtime/errors.h"
#include "voc/voc_data.h"

namespace VOC_IO {

using VOC_DATA::VOC_FILE;
using VOC_DATA::VOICE_BLOCK;

// Bytes in the header, and the data offset that needs no skip.
inline constexpr int HEADER_SIZE = 26;
// The most sample bytes one READ delivers.
inline constexpr int MAX_CHUNK = VOC_DATA::MAX_CHUNK;
// The text that opens the signature field of the format. The reader does not
// compare the file's bytes with it.
inline constexpr std::string_view SIGNATURE = "Creative Voice File";

DECLARE_ERROR(NAME_ERROR, "VOC_IO.NAME_ERROR");      // the file cannot be found
DECLARE_ERROR(DATA_ERROR, "VOC_IO.DATA_ERROR");      // bad header, malformed block
DECLARE_ERROR(STATUS_ERROR, "VOC_IO.STATUS_ERROR");  // not readable, block header cut short
DECLARE_ERROR(DISK_FULL, "VOC_IO.DISK_FULL");        // CLOSE could not finish a written file
DECLARE_ERROR(NOT_YET_IMPLEMENTED, "VOC_IO.NOT_YET_IMPLEMENTED");  // raised by nothing

// Opens NAME read-only, checks the header and skips to the first block.
// NAME_ERROR when the file does not exist (other DOS_IO errors pass unchanged);
// DATA_ERROR for a short header (the file is closed again) or a failed check
// (the file stays open); CONSTRAINT_ERROR for a data offset below 26.
void OPEN(VOC_FILE& FILE, std::string_view NAME);

// Closes the DOS file; READING, AT_END and PENDING keep their values.
void CLOSE(VOC_FILE& FILE);

// Replaces BLOCK with the next block of the file. Voice data and continuation
// blocks arrive as VOICE_DATA blocks of at most MAX_CHUNK bytes, with the rate and
// packing of the last voice data block. After the terminator every READ delivers
// TERMINATOR again without touching the file, also after CLOSE.
void READ(VOC_FILE& FILE, VOICE_BLOCK& BLOCK);

}  // namespace VOC_IO
