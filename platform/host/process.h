// The ways out of the program: exit with a status after the registered clean-ups,
// and the signals that end it (Ctrl-C as Ctrl-Break, SIGTERM, SIGHUP, SIGQUIT).
//
// Signal handlers only note the signal; the program notices it at its next DOS
// request or hardware access (poll_signals) and leaves through exit_program, so
// clean-ups such as finishing a WAV file or restoring the terminal run in normal
// context.
#pragma once

#include <csignal>
#include <cstddef>

namespace platform {

// At start-up, before anything is opened: each of descriptors 0, 1 and 2 that is closed
// is opened on /dev/null, so that no file the program opens takes its place (a sound
// file written as standard output, a voice file read as the keyboard). Standard input
// is opened for writing and the outputs for reading, so that using a stream that was
// closed still fails as it did: a listing that cannot be written ends the run as a
// closed pipe does. Ends the process with status 1 when /dev/null cannot be opened.
void open_standard_streams();

// The address space the process may still take, without taking it: whether `bytes`
// more can be mapped now (they are mapped and given back at once, where a limit is
// set on the address space). Asked before a
// library that does not check its own allocations is called (LAME's set-up, libsoxr's
// buffers), so that a lack of storage is found before it crashes the library.
bool room_for(std::size_t bytes);
// Keeps `bytes` of address space in reserve from now on, for the report and the
// clean-ups after a lack of storage; release_reserve() gives them back (once).
void keep_reserve(std::size_t bytes);
// The limit on the stack the process started with, in bytes (SIZE_MAX for none): the
// main thread's, and every thread's that is started with the default size.
std::size_t stack_limit();
void release_reserve();

using CleanupFn = void (*)(void*);

// Registers a clean-up; exit_program runs them newest first.
void on_exit(CleanupFn fn, void* context);
void cancel_on_exit(CleanupFn fn, void* context);
// Runs the clean-ups once (later calls do nothing).
void run_cleanups();
// Runs the clean-ups, then ends the process with the status.
[[noreturn]] void exit_program(int status);
// While the clean-ups run: the status the process ends with (128 + the signal for one
// that ends it by a signal); -1 before.
int ending_status();

// Ctrl-C ends the program with status 1; SIGTERM, SIGHUP and SIGQUIT (Ctrl-\) end it
// by the signal after the clean-ups; SIGPIPE and SIGXFSZ are ignored (a failed write is
// reported instead). Any of the four that was ignored when the program started (nohup)
// stays ignored.
void install_signal_handlers();

inline volatile std::sig_atomic_t pending_signal = 0;
[[noreturn]] void service_signal();
inline void poll_signals() {
  if (pending_signal) service_signal();
}

}  // namespace platform
