// A scripted DOS for tests: serves files held in memory, records every request,
// and can answer any request with any error code or a short count.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace platform {

// Thrown by FakeDos::terminate so that a test can see the exit status.
struct Halted {
  int status;
};

class FakeDos : public Dos {
 public:
  struct Call {
    Call() = default;
    Call(uint8_t f, uint16_t h = 0, uint32_t c = 0, uint8_t a = 0, std::string n = {})
        : function(f), handle(h), count(c), al(a), name(std::move(n)) {}
    uint8_t function = 0;   // dos_fn::...
    uint16_t handle = 0;    // read, write, seek, close, input status
    uint32_t count = 0;     // read/write count, seek distance
    uint8_t al = 0;         // open access code, seek origin
    std::string name;       // open
  };

  // Answers a request before the fake serves it: return a reply to use it instead
  // (a carry reply fails the request; a reply without carry to read/write is taken
  // as the count to transfer, capped at the asked count).
  using Script = std::function<std::optional<DosReply>(const Call&)>;

  FakeDos();

  // A file the fake can open by this exact name.
  void add_file(const std::string& name, std::vector<uint8_t> bytes);
  // Contents and position of an open handle's file.
  const std::vector<uint8_t>& contents(uint16_t handle) const;
  uint32_t position(uint16_t handle) const;
  bool handle_open(uint16_t handle) const;
  // Fails the next request of `function` with the DOS error `code`.
  void fail_next(uint8_t function, uint16_t code);
  // The next read request delivers at most `count` bytes.
  void short_next_read(uint16_t count);
  // Calls made, in order; and only those of one function.
  std::vector<Call> calls_of(uint8_t function) const;

  std::vector<Call> calls;
  Script script;
  uint16_t dos_version = 0x0003;  // 3.00: AL = 3, AH = 0
  DosDate date;
  std::string tail;
  std::string printed;   // text printed with function 09h
  std::string output;    // bytes written to handle 1
  bool key_waiting = false;  // input status of handle 0 and function 0Bh
  int free_handles = 15;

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

 private:
  struct OpenFile {
    std::string name;
    uint32_t pos = 0;
  };
  std::optional<DosReply> scripted(const Call& c);

  std::map<std::string, std::vector<uint8_t>> files_;
  std::map<uint16_t, OpenFile> open_;
  std::map<uint8_t, uint16_t> fail_next_;
  std::optional<uint16_t> short_read_;
  uint16_t next_handle_ = 5;
};

}  // namespace platform
