#include "platform/runtime/program.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "platform/dos/dos.h"
#include "platform/host/process.h"
#include "platform/host/stdout_writer.h"

namespace platform {
namespace {

void write_all(const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // The count is 16 bits wide, so 70000 bytes go out as 65535 and then 4465; a shorter write
    // resumes after the r.ax bytes taken.
    uint16_t chunk = static_cast<uint16_t>(left > 0xFFFF ? 0xFFFF : left);
    DosReply r = dos().write(1, p, chunk);
    if (r.carry || r.ax == 0) return;  // nowhere left to report to
    p += r.ax;
    left -= r.ax;
  }
}

EndingError ending_error = nullptr;

[[noreturn]] void report_and_end(const std::string& text, const rt::Error* e) {
  write_all(text);
  if (ending_error) ending_error(e);
  dos().terminate(5);
  std::abort();  // terminate does not return
}

bool storage_ended = false;
const char* program_name = nullptr;

// Straight to a descriptor, going on after a short write or a signal.
void write_raw(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// STORAGE_ERROR's report as report_text makes it, and its line on standard error, for
// when not even their text can be had: made a line at a time on the stack.
void write_storage_report_in_place() {
  constexpr const char* kHead = "** Unhandled STORAGE_ERROR\r\n   Heap Overflow\r\n";
  write_raw(1, kHead, std::strlen(kHead));
  const rt::Trace trace = rt::Trace::capture();
  char line[256];
  if (trace.depth == 0) {
    const int n = std::snprintf(line, sizeof line, "On Line Number %d In *uninitializable task or main program*\r\n",
                                trace.no_routine_line);
    write_raw(1, line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
  }
  for (int i = 0; i < trace.depth; ++i) {
    const int n = std::snprintf(line, sizeof line, "%s %d In %s\r\n", i == 0 ? "On Line Number" : "Called from line number",
                                trace.places[i].line, trace.places[i].name);
    write_raw(1, line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
  }
  if (program_name) {
    const int n = std::snprintf(line, sizeof line, "%s: out of memory\n", program_name);
    write_raw(2, line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
  }
}

extern "C" void numeric_trap(int) {
  NUMERIC_ERROR e;
  report_and_end(rt::report_text(e), &e);
}

}  // namespace

void write_report(const rt::Error& e) { write_all(rt::report_text(e)); }

void end_for_lack_of_storage() {
  release_reserve();
  if (!storage_ended) {
    // Set before the report is built, so that a second lack of storage on the way out skips the
    // report and goes on to exit_program.
    storage_ended = true;
    try {
      STORAGE_ERROR e;
      write_stdout(rt::report_text(e));
      if (ending_error) ending_error(&e);
    } catch (const std::bad_alloc&) {
      write_stdout("** Unhandled STORAGE_ERROR\r\n");
    }
  }
  exit_program(5);
}

bool out_of_storage() { return storage_ended; }

void tell_ending_error(EndingError told) { ending_error = told; }

void run_main(void (*main_procedure)(), EndingError told) {
  if (told) ending_error = told;
  // The report and the ending are made while the error is still held.
  try {
    main_procedure();
    dos().terminate(0);
  } catch (const rt::Error& e) {
    report_and_end(rt::report_text(e), &e);
  } catch (const std::bad_alloc&) {
    end_for_lack_of_storage();
  } catch (const std::exception&) {
    report_and_end(rt::report_text_unknown(rt::Trace::capture()), nullptr);
  }
  std::abort();  // terminate does not return
}

void install_terminate_handler(const char* program) {
  program_name = program;
  static const std::terminate_handler before = std::set_terminate([] {
    // An exception that nothing caught is a fault of the program, not of storage.
    if (std::current_exception()) {
      std::set_terminate(before);
      std::terminate();
    }
    // A clean-up that runs out as well ends the process at once.
    static bool once = false;
    if (once) ::_exit(5);
    once = true;
    release_reserve();
    if (!storage_ended) {
      storage_ended = true;
      write_storage_report_in_place();
    }
    exit_program(5);
  });
}

void install_numeric_trap() {
  struct sigaction sa{};
  sa.sa_handler = numeric_trap;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGFPE, &sa, nullptr);
}

}  // namespace platform
