// Running the main procedure: status 0 when it returns, the unhandled-error report
// on standard output and status 5 when an error leaves it.
#pragma once

#include "platform/runtime/errors.h"

namespace platform {

// Writes the report for an error at the current output position (handle 1).
void write_report(const rt::Error& e);
// Told of the error that ends the program, once its report is written and before the
// exit with status 5; null for an exception that is no error of the system.
using EndingError = void (*)(const rt::Error* e);
[[noreturn]] void run_main(void (*main_procedure)(), EndingError told = nullptr);
// Routes divide and overflow traps to NUMERIC_ERROR's report.
void install_numeric_trap();

}  // namespace platform
