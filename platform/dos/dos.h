// The DOS services the system calls, as one interface.
//
// On a PC these are INT 21h functions; here they are served by HostDos (POSIX) or,
// in tests, by FakeDos. Each method is one DOS request. Failures come back as DOS
// does it: `carry` set and the DOS error code in `ax`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct DosReply {
  uint16_t ax = 0;     // result, or the DOS error code when carry is set
  bool carry = false;  // the failure signal
};

struct DosDate {
  uint16_t year = 1980;
  uint8_t month = 1;
  uint8_t day = 1;
  uint8_t weekday = 2;  // 0 = Sunday; 1 Jan 1980 was a Tuesday

  friend bool operator==(const DosDate&, const DosDate&) = default;
};

// DOS error codes used by the system.
namespace dos_error {
inline constexpr uint16_t kInvalidFunction = 1;
inline constexpr uint16_t kFileNotFound = 2;
inline constexpr uint16_t kPathNotFound = 3;
inline constexpr uint16_t kTooManyOpenFiles = 4;
inline constexpr uint16_t kAccessDenied = 5;
inline constexpr uint16_t kInvalidHandle = 6;
inline constexpr uint16_t kInvalidAccessCode = 12;
inline constexpr uint16_t kGeneralFailure = 31;
}  // namespace dos_error

// DOS function numbers (AH), as recorded by FakeDos.
namespace dos_fn {
inline constexpr uint8_t kTerminate = 0x00;
inline constexpr uint8_t kPrint = 0x09;
inline constexpr uint8_t kConsoleStatus = 0x0B;
inline constexpr uint8_t kGetDate = 0x2A;
inline constexpr uint8_t kVersion = 0x30;
inline constexpr uint8_t kOpen = 0x3D;
inline constexpr uint8_t kClose = 0x3E;
inline constexpr uint8_t kRead = 0x3F;
inline constexpr uint8_t kWrite = 0x40;
inline constexpr uint8_t kSeek = 0x42;
inline constexpr uint8_t kIoctl = 0x44;
inline constexpr uint8_t kExit = 0x4C;
}  // namespace dos_fn

class Dos {
 public:
  virtual ~Dos() = default;

  // 30h: AL = major, AH = minor, returned as (minor << 8) | major.
  virtual uint16_t version() = 0;
  // 09h: writes the text up to (not including) its first '$' to standard output.
  virtual void print(std::string_view text) = 0;
  // 00h (status 0) and 4Ch: ends the program with the exit status.
  [[noreturn]] virtual void terminate(uint8_t status) = 0;
  // 3Dh: opens an existing file; AL = access code. AX = handle.
  virtual DosReply open(const char* name, uint8_t access) = 0;
  // 3Fh: one read request. AX = bytes read.
  virtual DosReply read(uint16_t handle, void* buffer, uint16_t count) = 0;
  // 40h: one write request. AX = bytes written.
  virtual DosReply write(uint16_t handle, const void* buffer, uint16_t count) = 0;
  // 42h: moves the file pointer; origin AL (0 start, 1 current, 2 end), CX:DX distance.
  // AX = low word of the new position.
  virtual DosReply seek(uint16_t handle, uint8_t origin, uint32_t distance) = 0;
  // 3Eh: closes a handle.
  virtual DosReply close(uint16_t handle) = 0;
  // 44h subfunction 06h: input status of a handle; AL = FFh when input is ready.
  virtual DosReply input_status(uint16_t handle) = 0;
  // 0Bh: console input status; FFh when a character is waiting.
  virtual uint8_t console_input_status() = 0;
  // 2Ah: the date.
  virtual DosDate get_date() = 0;
  // The command tail of the program segment prefix (offsets 80h and 81h on).
  virtual std::string command_tail() = 0;
};

// The DOS the system runs on. Installed once at start-up (or by a test).
Dos& dos();
void install_dos(Dos* d);

// Installs a DOS for the life of a scope and puts the previous one back.
class ScopedDos {
 public:
  explicit ScopedDos(Dos& d);
  ~ScopedDos();
  ScopedDos(const ScopedDos&) = delete;
  ScopedDos& operator=(const ScopedDos&) = delete;

 private:
  Dos* previous_;
};

// The hardware side that DOS touches: the virtual PC charges the time a DOS call
// takes and keeps the date that the BIOS midnight roll-over advances.
class DosMachine {
 public:
  virtual ~DosMachine() = default;
  virtual void charge_dos_call() = 0;
  // ... and the bytes a read or write request moved.
  virtual void charge_dos_bytes(uint32_t) {}
  virtual DosDate date() = 0;
  // Where the sound runs ahead of the program and a failure of it would be seen later
  // than where the program is: the place of a write to standard output made now (none:
  // it goes out at once), and whether what was written at `place` may go out (the sound
  // before it has been taken whole, as far as a failure of it would have cut the
  // listing there).
  virtual std::optional<uint64_t> listing_place() { return std::nullopt; }
  virtual bool listing_may_go(uint64_t) { return true; }
};

}  // namespace platform
