// TEXT_IO: the text files of the system. Standard input and standard output rest on
// DOS handles 0 and 1; every write goes straight to DOS without buffering.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/runtime/errors.h"

namespace TEXT_IO {

DECLARE_ERROR(STATUS_ERROR, "TEXT_IO.STATUS_ERROR");
DECLARE_ERROR(MODE_ERROR, "TEXT_IO.MODE_ERROR");
DECLARE_ERROR(USE_ERROR, "TEXT_IO.USE_ERROR");
DECLARE_ERROR(DEVICE_ERROR, "TEXT_IO.DEVICE_ERROR");

enum class ACCESS : uint8_t { READ, WRITE, READ_WRITE };
enum class SERVICE : uint8_t { HANDLE, CONSOLE };

// The DOS-level record under a text file.
struct DOS_FILE {
  uint16_t HANDLE = 0;
  ACCESS MODE = ACCESS::READ;
  SERVICE SERVED = SERVICE::HANDLE;
};

struct FILE_TYPE {
  bool IS_OPEN = false;
  DOS_FILE DOS;
};

// Standard input (handle 0, read) and standard output (handle 1, write), set up at start-up.
FILE_TYPE& STANDARD_INPUT();
FILE_TYPE& STANDARD_OUTPUT();
// The current input file, standard input unless changed.
FILE_TYPE& CURRENT_INPUT();
// Opens STANDARD_INPUT and STANDARD_OUTPUT on handles 0 and 1.
void INITIALIZE();

// Output to standard output. A failed or short write raises DEVICE_ERROR.
void PUT(std::string_view text);
void NEW_LINE();                  // CR LF
void PUT_INT(long long value);    // image: a blank or "-", then the digits
void PUT_ENUM(std::string_view name);  // an enumeration literal, width 0
// A duration in 1/4096 s: 7 places before the point, 4 digits after, rounded to
// the nearest 0.0001 s with halves going up; no exponent.
void PUT_DURATION(int32_t units);

}  // namespace TEXT_IO
