// DOS services over POSIX. Handles are the host's file descriptors; failures are
// classified by their DOS meaning (file not found 2, path not found 3, too many
// open files 4, access denied 5, invalid handle 6).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace platform {

class HostDos final : public Dos {
 public:
  struct Options {
    std::vector<std::string> args;  // the program's arguments, joined by blanks as the command tail
    DosMachine* machine = nullptr;  // charges the time of each request and keeps the date
    bool keyboard = true;           // false: standard input never reports a waiting key
    uint16_t version = 0x0005;      // DOS 5.0
    // Told the host descriptor of every file that function 3Dh opens, before the
    // handle is returned.
    std::function<void(int fd)> on_open;
  };

  HostDos();
  explicit HostDos(Options options);

  uint16_t version() override;
  void print(std::string_view text) override;
  [[noreturn]] void terminate(uint8_t status) override;
  DosReply open(const char* name, uint8_t access) override;
  DosReply read(uint16_t handle, void* buffer, uint16_t count) override;
  DosReply write(uint16_t handle, const void* buffer, uint16_t count) override;
  DosReply seek(uint16_t handle, uint8_t origin, uint32_t distance) override;
  DosReply close(uint16_t handle) override;
  DosReply input_status(uint16_t handle) override;
  uint8_t console_input_status() override;
  DosDate get_date() override;
  std::string command_tail() override;

  // The DOS error code for an errno of open(2), for the name that was opened.
  static uint16_t open_error(int err, const char* name);
  // The DOS error code for an errno of read, write, lseek or close.
  static uint16_t io_error(int err);

 private:
  void enter();
  Options options_;
};

}  // namespace platform
