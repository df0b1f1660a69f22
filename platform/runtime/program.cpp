#include "platform/runtime/program.h"

#include <csignal>
#include <cstdlib>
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

extern "C" void numeric_trap(int) {
  NUMERIC_ERROR e;
  report_and_end(rt::report_text(e), &e);
}

}  // namespace

void write_report(const rt::Error& e) { write_all(rt::report_text(e)); }

void end_for_lack_of_storage() {
  release_reserve();
  if (!storage_ended) {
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

void install_numeric_trap() {
  struct sigaction sa{};
  sa.sa_handler = numeric_trap;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGFPE, &sa, nullptr);
}

}  // namespace platform
