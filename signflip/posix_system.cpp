#include "posix_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace signflip {
namespace {

FileInfo info_of(const struct stat& st) {
  return FileInfo{.regular = S_ISREG(st.st_mode),
                  .size = static_cast<std::uint64_t>(st.st_size),
                  .device = st.st_dev,
                  .inode = st.st_ino};
}

// Blocks this large are backed by huge pages where the host allows it: a fresh buffer of
// hundreds of MiB otherwise costs one page fault per 4 KiB.
constexpr std::uint64_t kHugePage = std::uint64_t{2} << 20;

}  // namespace

std::optional<FileInfo> PosixSystem::stat(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::nullopt;
  return info_of(st);
}

std::optional<FileInfo> PosixSystem::fstat(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return info_of(st);
}

int PosixSystem::open_for_reading(const char* path) {
  return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

int PosixSystem::open_for_writing(const char* path) {
  return ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
}

int PosixSystem::lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }

int PosixSystem::truncate(int fd) {
  int result;
  while ((result = ::ftruncate(fd, 0)) != 0 && errno == EINTR) {
  }
  return result;
}

std::int64_t PosixSystem::read_at(int fd, void* buffer, std::size_t count, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    errno = EOVERFLOW;
    return -1;
  }
  return ::pread(fd, buffer, count, static_cast<off_t>(offset));
}

std::int64_t PosixSystem::write(int fd, const void* buffer, std::size_t count) {
  return ::write(fd, buffer, count);
}

int PosixSystem::close(int fd) { return ::close(fd); }

int PosixSystem::remove(const char* path, const FileInfo& file) {
  // Through a symbolic link the file written is the link's target. Only a regular file is ever
  // removed, never a device, and only the one given, not another put in its place since.
  char* target = ::realpath(path, nullptr);
  const char* const doomed = target != nullptr ? target : path;
  struct stat st {};
  int result = -1;
  if (::lstat(doomed, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == file.device &&
      st.st_ino == file.inode) {
    result = ::unlink(doomed);
  }
  std::free(target);
  return result;
}

std::uint8_t* PosixSystem::allocate(std::uint64_t size) {
  if (size == 0 || size > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    return nullptr;
  }
  const auto length = static_cast<std::size_t>(size);
  // Anonymous pages arrive zero-filled.
  void* block = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  if (size >= kHugePage) ::madvise(block, length, MADV_HUGEPAGE);  // a hint; refusal is harmless
  return static_cast<std::uint8_t*>(block);
}

void PosixSystem::release(std::uint8_t* block, std::uint64_t size) {
  if (block != nullptr) ::munmap(block, static_cast<std::size_t>(size));
}

void PosixSystem::print(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere left to report to
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void prepare_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace signflip
