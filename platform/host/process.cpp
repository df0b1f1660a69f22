#include "platform/host/process.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace platform {
namespace {

struct Entry {
  CleanupFn fn;
  void* context;
};
constexpr int kMaxCleanups = 16;
Entry cleanups[kMaxCleanups];
int cleanup_count = 0;

extern "C" void note_signal(int sig) {
  if (!pending_signal) pending_signal = sig;
}

}  // namespace

void open_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower ones are open, so this is the descriptor the open gives.
    if (::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY) != fd) ::_exit(1);
  }
}

bool room_for(std::size_t bytes) {
  // Without a limit on the address space there is room (the mapping below would be
  // given however little memory is left).
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY) return true;
  void* const room = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return false;
  ::munmap(room, bytes);
  return true;
}

std::size_t stack_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

namespace {
void* reserve = nullptr;
std::size_t reserve_size = 0;
}  // namespace

void keep_reserve(std::size_t bytes) {
  void* const room = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (room == MAP_FAILED) return;
  release_reserve();
  reserve = room;
  reserve_size = bytes;
}

void release_reserve() {
  if (reserve) ::munmap(reserve, reserve_size);
  reserve = nullptr;
}

void on_exit(CleanupFn fn, void* context) {
  if (cleanup_count < kMaxCleanups) cleanups[cleanup_count++] = {fn, context};
}

void cancel_on_exit(CleanupFn fn, void* context) {
  for (int i = cleanup_count - 1; i >= 0; --i) {
    if (cleanups[i].fn == fn && cleanups[i].context == context) {
      for (int j = i; j + 1 < cleanup_count; ++j) cleanups[j] = cleanups[j + 1];
      --cleanup_count;
      return;
    }
  }
}

void run_cleanups() {
  while (cleanup_count > 0) {
    Entry e = cleanups[--cleanup_count];
    e.fn(e.context);
  }
}

namespace {
int ending = -1;
}  // namespace

int ending_status() { return ending; }

void exit_program(int status) {
  if (ending < 0) ending = status & 0xFF;
  run_cleanups();
  std::fflush(nullptr);
  ::_exit(status & 0xFF);
}

void install_signal_handlers() {
  struct sigaction sa{};
  sa.sa_handler = note_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked write returns so the signal is noticed
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    // One that was ignored when the program started stays ignored (nohup, a shell's
    // `trap '' INT`, a background job's SIGINT).
    struct sigaction before{};
    if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
  struct sigaction ign{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
  sigaction(SIGXFSZ, &ign, nullptr);  // a file-size limit fails the write instead
}

void service_signal() {
  int sig = pending_signal;
  if (sig == SIGINT) exit_program(1);  // Ctrl-Break
  if (ending < 0) ending = 128 + sig;
  run_cleanups();
  std::fflush(nullptr);
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  ::_exit(128 + sig);
}

}  // namespace platform
