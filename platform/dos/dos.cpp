#include "platform/dos/dos.h"

#include <cstdlib>

namespace platform {
namespace {
// A thread's own: a machine's segment plays with the DOS of its machine.
thread_local Dos* installed = nullptr;
}

Dos& dos() {
  if (!installed) std::abort();  // start-up installs a DOS before anything runs
  return *installed;
}

void install_dos(Dos* d) { installed = d; }

ScopedDos::ScopedDos(Dos& d) : previous_(installed) { installed = &d; }
ScopedDos::~ScopedDos() { installed = previous_; }

}  // namespace platform
