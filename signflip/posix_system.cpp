#include "posix_system.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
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

constexpr int kInterruptions[] = {SIGINT, SIGTERM, SIGHUP};

// The output an interruption removes, in static storage for the signal handler: the file's
// resolved path and identity. Changed only with the interruptions held off in the one thread
// the program runs at those times, so the handler never sees it half written.
struct Guard {
  char path[PATH_MAX];
  dev_t device;
  ino_t inode;
};
Guard guard;
volatile sig_atomic_t guarded = 0;

// Holds SIGINT, SIGTERM and SIGHUP off in this thread while it exists; one that arrives
// meanwhile is delivered afterwards.
class InterruptionsHeld {
 public:
  InterruptionsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kInterruptions) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~InterruptionsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  InterruptionsHeld(const InterruptionsHeld&) = delete;
  InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;

 private:
  sigset_t previous_;
};

void set_guard(const char* path, dev_t device, ino_t inode) {
  // Through a symbolic link the file written is the link's target, as in remove.
  char* target = ::realpath(path, nullptr);
  const char* const name = target != nullptr ? target : path;
  const std::size_t length = std::strlen(name);
  {
    const InterruptionsHeld held;
    guarded = 0;
    if (length < sizeof guard.path) {
      std::memcpy(guard.path, name, length + 1);
      guard.device = device;
      guard.inode = inode;
      guarded = 1;
    }
  }
  std::free(target);
}

// Only async-signal-safe calls: lstat, unlink, signal, raise.
extern "C" void on_interruption(int sig) {
  if (guarded) {
    struct stat st {};
    if (::lstat(guard.path, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == guard.device &&
        st.st_ino == guard.inode) {
      ::unlink(guard.path);
    }
  }
  // Delivered again as the handler returns, now with its default action.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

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
  constexpr int kWriting = O_WRONLY | O_CLOEXEC | O_NOCTTY;
  // A file created here is guarded from the moment it exists: interrupted before the program
  // takes the guard itself, the run would otherwise leave it behind, empty. With O_EXCL a
  // creation is told from an existing file, and the call never waits (as opening a FIFO does),
  // so the interruptions can be held off meanwhile.
  for (int attempt = 0; attempt < 3; ++attempt) {
    {
      const InterruptionsHeld held;
      const int fd = ::open(path, kWriting | O_CREAT | O_EXCL, 0666);
      if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) set_guard(path, st.st_dev, st.st_ino);
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    // Something is there already, opened as it is.
    const int fd = ::open(path, kWriting);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Gone again meanwhile, or a symbolic link to nothing.
  }
  // A symbolic link to a missing file: the file is created where the link points.
  return ::open(path, kWriting | O_CREAT, 0666);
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

void PosixSystem::guard_output(const char* path, const FileInfo& file) {
  set_guard(path, file.device, file.inode);
}

void PosixSystem::drop_output_guard() {
  const InterruptionsHeld held;
  guarded = 0;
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

void open_standard_streams() {
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", stream == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (null != stream) ::_exit(1);  // the lowest free descriptor, unless none could be had
  }
}

namespace {
std::string_view no_memory_message;
std::terminate_handler terminate_before = nullptr;
}  // namespace

void prepare_for_lack_of_memory(std::string_view message) {
  no_memory_message = message;
  terminate_before = std::set_terminate([] {
    // An exception that nothing caught is a fault of the program, not of memory.
    if (std::current_exception()) {
      std::set_terminate(terminate_before);
      std::terminate();
    }
    PosixSystem().print(no_memory_message);
    ::_exit(1);
  });
}

void prepare_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = on_interruption;
  sigemptyset(&action.sa_mask);
  for (const int sig : kInterruptions) sigaddset(&action.sa_mask, sig);
  for (const int sig : kInterruptions) {
    struct sigaction before {};
    if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &action, nullptr);
  }
}

}  // namespace signflip
