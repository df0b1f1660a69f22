// The System services over the POSIX calls of the host.
#pragma once

#include "system.h"

namespace signflip {

class PosixSystem final : public System {
 public:
  std::optional<FileInfo> stat(const char* path) override;
  std::optional<FileInfo> fstat(int fd) override;
  int open_for_reading(const char* path) override;
  int open_for_writing(const char* path) override;
  int lock(int fd) override;
  int truncate(int fd) override;
  std::int64_t read_at(int fd, void* buffer, std::size_t count, std::uint64_t offset) override;
  std::int64_t write(int fd, const void* buffer, std::size_t count) override;
  int close(int fd) override;
  int remove(const char* path, const FileInfo& file) override;
  void guard_output(const char* path, const FileInfo& file) override;
  void drop_output_guard() override;
  std::uint8_t* allocate(std::uint64_t size) override;
  void release(std::uint8_t* block, std::uint64_t size) override;
  void print(std::string_view text) override;
};

// The first thing at start-up, before anything is opened: each of descriptors 0, 1 and 2 that
// is closed is opened on /dev/null, so that neither file the program opens can become its
// standard output (and take its messages). Input is opened for writing and the outputs for
// reading, so that a message to an output that was closed still goes nowhere. When /dev/null
// cannot be opened the program ends at once with status 1.
void open_standard_streams();

// Sets up the signals at start-up, before run. SIGPIPE and SIGXFSZ are ignored: a standard
// output that nobody reads any more, or a file size limit, then makes a write fail instead of
// ending the program before it has cleaned up. SIGINT, SIGTERM and SIGHUP first remove the
// guarded output (see System::guard_output), then end the program as they would have; one that
// the program was started with ignored stays ignored.
void prepare_signals();

// Sets up, at start-up, the end of a run in which a throw finds no memory even for its
// exception (under a limit on the address space so low that the run-time's own reserve
// for exceptions could not be had): `message` printed and status 1, as when the buffer
// cannot be had, instead of an abort. No byte of the output has been written then: the
// program takes memory only before it writes.
void prepare_for_lack_of_memory(std::string_view message);

}  // namespace signflip
