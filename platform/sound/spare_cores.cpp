#include "platform/sound/spare_cores.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

namespace {

// The cores this process may run on, or 0 when that cannot be read.
int allowed_cores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
#else
  return 0;
#endif
}

// The tasks ready to run on the machine besides this thread, or -1 when that cannot
// be read: /proc/loadavg reads "0.52 0.58 0.59 3/467 12345", the 3 of which counts
// the tasks running or ready to, this one among them.
int others_running() {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return -1;
  text[got] = '\0';
  const char* p = text;
  for (int field = 0; field < 3; ++field) {  // past the three averages
    while (*p && *p != ' ') ++p;
    while (*p == ' ') ++p;
  }
  char* end = nullptr;
  const long running = std::strtol(p, &end, 10);
  if (end == p || *end != '/' || running < 1) return -1;
  return static_cast<int>(running - 1);
}

}  // namespace

bool threads_pay(int allowed, int others) { return allowed - others >= 2; }

bool threads_pay_here() {
  const int allowed = allowed_cores();
  if (allowed == 0) return true;
  if (allowed == 1) return false;
  const int others = others_running();
  return others < 0 || threads_pay(allowed, others);
}

int spare_cores_here() {
  const int allowed = allowed_cores();
  if (allowed == 0) return 0;
  const int others = others_running();
  const int spare = allowed - 1 - (others < 0 ? 0 : others);
  return spare > 0 ? spare : 0;
}

}  // namespace platform
