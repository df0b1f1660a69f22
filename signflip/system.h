// The operating-system services signflip uses. The program reaches the host only through this
// interface, so that tests can script failures the host rarely produces (short reads, interrupted
// calls, a full disk, a failing close, no memory).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace signflip {

// What the program needs to know about a file.
struct FileInfo {
  bool regular = false;    // an ordinary file (not a directory, device, FIFO or socket)
  std::uint64_t size = 0;  // bytes
  dev_t device = 0;
  ino_t inode = 0;
};

// Failures are reported the POSIX way: a negative result with errno set, an empty optional or a
// null pointer.
class System {
 public:
  virtual ~System() = default;

  // The file a path names, symbolic links followed.
  virtual std::optional<FileInfo> stat(const char* path) = 0;
  virtual std::optional<FileInfo> fstat(int fd) = 0;

  // A descriptor for binary reading, or -1.
  virtual int open_for_reading(const char* path) = 0;
  // A descriptor for binary writing, or -1. Creates the file when there is none; an existing
  // file keeps what it holds. A file created here may be guarded at once (see guard_output).
  virtual int open_for_writing(const char* path) = 0;
  // Takes the exclusive lock on a regular file opened for writing without waiting for it: 0,
  // or -1 with errno EWOULDBLOCK when another process holds it. Closing the file releases it.
  virtual int lock(int fd) = 0;
  // Empties a regular file opened for writing; 0 or -1.
  virtual int truncate(int fd) = 0;

  // Like pread(2): reads at most count bytes from the given file offset; the bytes read, 0 at
  // the end of the file, -1 on failure.
  virtual std::int64_t read_at(int fd, void* buffer, std::size_t count, std::uint64_t offset) = 0;
  // Like write(2): the bytes written, or -1 on failure.
  virtual std::int64_t write(int fd, const void* buffer, std::size_t count) = 0;
  virtual int close(int fd) = 0;
  // Removes the regular file that the path leads to, if it is still the given file; 0 or -1.
  virtual int remove(const char* path, const FileInfo& file) = 0;

  // From now on an interruption of the program (SIGINT, SIGTERM, SIGHUP) first removes the
  // regular file that the path leads to, if it is still the given file. Called while the
  // program runs no other threads.
  virtual void guard_output(const char* path, const FileInfo& file) = 0;
  // From now on an interruption removes nothing.
  virtual void drop_output_guard() = 0;

  // A zero-filled block of size bytes, or nullptr when it cannot be had. May be used from
  // several threads at once, as may read_at on one descriptor.
  virtual std::uint8_t* allocate(std::uint64_t size) = 0;
  virtual void release(std::uint8_t* block, std::uint64_t size) = 0;

  // Writes the bytes to standard output as they are.
  virtual void print(std::string_view text) = 0;
};

}  // namespace signflip
