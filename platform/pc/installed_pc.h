// The program's PC: the one machine that the argument-less PC_SOUND and CLOCK
// operations reach.
#pragma once

#include "platform/pc/virtual_pc.h"

namespace platform {

// The program's PC, used by the argument-less PC_SOUND and CLOCK operations.
inline VirtualPc* installed_pc = nullptr;
VirtualPc& pc();  // raises PROGRAM_ERROR when none is installed
void install_pc(VirtualPc* machine);

// Installs a PC for the life of a scope and puts the previous one back.
class ScopedPc {
 public:
  explicit ScopedPc(VirtualPc& machine) : previous_(installed_pc) { install_pc(&machine); }
  ~ScopedPc() { install_pc(previous_); }
  ScopedPc(const ScopedPc&) = delete;
  ScopedPc& operator=(const ScopedPc&) = delete;

 private:
  VirtualPc* previous_;
};

}  // namespace platform
