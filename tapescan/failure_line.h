// The plain line on standard error that says why a run of the lister did not end with
// status 0: in words, with the voice file's real name, for a user and for a batch
// that reads the error stream. The listing on standard output is the system's report
// and stays as it is; this line is said besides it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/runtime/errors.h"

namespace TAPESCAN {

// What is known of the run when it ends.
struct ENDING {
  std::string program;     // "tapescan" or "tapescan-wav"
  std::string voice_file;  // the voice file's real path, as the user gave it
  int host_error = 0;      // the errno of the last DOS request that failed, or 0
  int64_t position = -1;   // where reading the voice file had got to, or -1
  int64_t size = -1;       // the voice file's size, or -1
};

// For an error that ends the program (after its report): what went wrong. Null is an
// exception that is no error of the system.
std::string FAILURE_LINE(const rt::Error* error, const ENDING& ending);
// For the usage line: the program wants one voice file.
std::string USAGE_LINE(const ENDING& ending);
// For the not-found message.
std::string NOT_FOUND_LINE(const ENDING& ending);

}  // namespace TAPESCAN
