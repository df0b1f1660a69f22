// DOS_IO: unbuffered access to one file through a DOS handle. Each operation makes
// at most one DOS request; a failure DOS reports becomes one of the module's named
// errors. All state lives in the caller's FILE_TYPE.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/runtime/errors.h"

namespace DOS_IO {

DECLARE_ERROR(MODE_ERROR, "DOS_IO.MODE_ERROR");
DECLARE_ERROR(NAME_ERROR, "DOS_IO.NAME_ERROR");
DECLARE_ERROR(USE_ERROR, "DOS_IO.USE_ERROR");
DECLARE_ERROR(STATUS_ERROR, "DOS_IO.STATUS_ERROR");
DECLARE_ERROR(DOS_ERROR, "DOS_IO.DOS_ERROR");

struct FILE_TYPE {
  uint16_t HANDLE;       // meaningful only while OPENED
  bool OPENED = false;
};

// The longest name OPEN accepts: the name buffer holds 128 characters with a NUL.
inline constexpr int MAX_NAME = 127;

bool IS_OPEN(const FILE_TYPE& file);
// Opens an existing file read-only. NAME_ERROR when the file or its directory does
// not exist; CONSTRAINT_ERROR for a name of more than 127 characters.
void OPEN(FILE_TYPE& file, std::string_view name);
// One read request of up to COUNT bytes; returns how many arrived (0 at the end).
uint16_t READ(FILE_TYPE& file, void* buffer, uint16_t count);
// Moves the position forward by DISTANCE bytes.
void SKIP(FILE_TYPE& file, uint16_t distance);
// One write request; returns how many bytes were written.
uint16_t WRITE(FILE_TYPE& file, const void* buffer, uint16_t count);
// Marks the record closed, then releases the handle.
void CLOSE(FILE_TYPE& file);

}  // namespace DOS_IO
