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
// Who is told of the error that ends the program, from now on: also of a lack of
// storage found before the main procedure runs (run_main's `told` takes its place).
void tell_ending_error(EndingError told);
// A lack of storage, wherever it was found: the reserve given back, STORAGE_ERROR's
// report on standard output (once, however often this comes; written straight to
// handle 1, so that it can come before the DOS is there), then status 5 after the
// clean-ups. From then on out_of_storage() is true: the clean-ups give up what they
// cannot be sure to finish (the sound file is removed rather than completed).
[[noreturn]] void end_for_lack_of_storage();
bool out_of_storage();
// Routes divide and overflow traps to NUMERIC_ERROR's report.
void install_numeric_trap();
// Routes a throw that finds no memory even for its exception to STORAGE_ERROR's report
// and status 5 after the clean-ups (as end_for_lack_of_storage, with the report made
// without taking memory and "PROGRAM: out of memory" on standard error) rather than an
// abort: under a limit on the address space so low that the run-time's own reserve for
// exceptions could not be had at start, the throw ends in std::terminate with no
// exception held.
void install_terminate_handler(const char* program);

}  // namespace platform
