#include "platform/dos/dos.h"

#include <cstdlib>

namespace platform {
namespace {
Dos* installed = nullptr;
}

Dos& dos() {
  if (!installed) std::abort();  // start-up installs a DOS before anything runs
  return *installed;
}

void install_dos(Dos* d) { installed = d; }

ScopedDos::ScopedDos(Dos& d) : previous_(installed) { installed = &d; }
ScopedDos::~ScopedDos() { installed = previous_; }

}  // namespace platform
