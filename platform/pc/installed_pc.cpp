/*
 * Swaps and dereferences the shared machine pointer, which owns nothing.
 */
#include "platform/pc/installed_pc.h"

#include "platform/runtime/errors.h"

namespace platform {

VirtualPc& pc() {
  if (!installed_pc) RAISE(PROGRAM_ERROR);
  return *installed_pc;
}

// Null is valid: pc() then raises again.
void install_pc(VirtualPc* machine) { installed_pc = machine; }

}  // namespace platform
