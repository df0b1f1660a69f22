/*
 * Turns file operations into DOS requests and a set carry flag into a C++ exception. Each
 * operation checks OPENED, sends its request and on carry passes the code in ax to raise_for,
 * which picks the error by operation. Without carry, ax is the handle for OPEN and the byte count
 * for READ and WRITE. OPEN must come first, and CLOSE leaves the record ready for another OPEN.
 */
#include "dos/dos_io.h"

#include <cstring>

#include "platform/dos/dos.h"

namespace DOS_IO {
namespace {

enum class OP { OPEN, READ, WRITE, SKIP, CLOSE };

// The named error for a DOS error code, by operation. The report names the
// routine and line of the request that failed.
[[noreturn]] void raise_for(OP op, uint16_t code) {
  using namespace platform::dos_error;
  // The same code can mean different errors: access denied is STATUS_ERROR from READ but DOS_ERROR
  // from SKIP. No ROUTINE is entered here, which keeps the caller's as the innermost name in the
  // trace.
  switch (code) {
    case kInvalidFunction:
      if (op == OP::OPEN || op == OP::SKIP) throw MODE_ERROR{};
      throw DOS_ERROR{};
    case kFileNotFound:
    case kPathNotFound:
      if (op == OP::OPEN) throw NAME_ERROR{};
      throw DOS_ERROR{};
    case kTooManyOpenFiles:
      if (op == OP::OPEN) throw USE_ERROR{};
      throw DOS_ERROR{};
    case kAccessDenied:
      if (op == OP::OPEN || op == OP::READ || op == OP::WRITE) throw STATUS_ERROR{};
      throw DOS_ERROR{};
    case kInvalidHandle:
      if (op == OP::OPEN) throw DOS_ERROR{};
      throw STATUS_ERROR{};
    case kInvalidAccessCode:
      if (op == OP::OPEN) throw MODE_ERROR{};
      throw DOS_ERROR{};
    default:
      throw DOS_ERROR{};
  }
}

}  // namespace

bool IS_OPEN(const FILE_TYPE& file) { return file.OPENED; }

void OPEN(FILE_TYPE& file, std::string_view name) {
  ROUTINE("DOS_IO.OPEN");
  AT if (file.OPENED) RAISE(USE_ERROR);
  char buffer[MAX_NAME + 1];
  // The name and its NUL must fit the 128-character buffer.
  AT if (name.size() > static_cast<size_t>(MAX_NAME)) throw CONSTRAINT_ERROR(static_cast<long long>(name.size()) + 1);
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  AT platform::DosReply r = platform::dos().open(buffer, 0);
  AT if (r.carry) raise_for(OP::OPEN, r.ax);
  // Set after the carry test, so a failed OPEN leaves the record closed and ready for another try.
  file.HANDLE = r.ax;
  file.OPENED = true;
}

uint16_t READ(FILE_TYPE& file, void* buffer, uint16_t count) {
  ROUTINE("DOS_IO.READ");
  AT if (!file.OPENED) RAISE(STATUS_ERROR);
  if (count == 0) return 0;
  AT platform::DosReply r = platform::dos().read(file.HANDLE, buffer, count);
  AT if (r.carry) raise_for(OP::READ, r.ax);
  return r.ax;
}

void SKIP(FILE_TYPE& file, uint16_t distance) {
  ROUTINE("DOS_IO.SKIP");
  AT if (!file.OPENED) RAISE(STATUS_ERROR);
  AT platform::DosReply r = platform::dos().seek(file.HANDLE, 1, distance);
  AT if (r.carry) raise_for(OP::SKIP, r.ax);
}

uint16_t WRITE(FILE_TYPE& file, const void* buffer, uint16_t count) {
  ROUTINE("DOS_IO.WRITE");
  AT if (!file.OPENED) RAISE(STATUS_ERROR);
  if (count == 0) return 0;  // a zero-length write would set the file's length
  AT platform::DosReply r = platform::dos().write(file.HANDLE, buffer, count);
  AT if (r.carry) raise_for(OP::WRITE, r.ax);
  return r.ax;
}

void CLOSE(FILE_TYPE& file) {
  ROUTINE("DOS_IO.CLOSE");
  AT if (!file.OPENED) RAISE(STATUS_ERROR);
  // Cleared before the request: even if DOS reports a failure, a second CLOSE stops at the check
  // above and the handle is not released twice.
  file.OPENED = false;
  AT platform::DosReply r = platform::dos().close(file.HANDLE);
  AT if (r.carry) raise_for(OP::CLOSE, r.ax);
}

}  // namespace DOS_IO
