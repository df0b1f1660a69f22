// Running the main procedure: status 0 when it returns, the unhandled-error report
// on standard output and status 5 when an error leaves it.
#pragma once

#include "platform/runtime/errors.h"

namespace platform {

// Writes the report for an error at the current output position (handle 1).
void write_report(const rt::Error& e);
[[noreturn]] void run_main(void (*main_procedure)());
// Routes divide and overflow traps to NUMERIC_ERROR's report.
void install_numeric_trap();

}  // namespace platform
