// The processor's interrupt flag and the one request the interrupt controller keeps
// pending while interrupts are held off.
//
// PUSHF; CLI is hold() (the flag saved and cleared), POPF is restore() (the saved
// flag put back, never forced on). A request that comes while the flag is clear
// waits, and is delivered when it is set again; a second one meanwhile is the same
// request.
#pragma once

namespace platform {

class InterruptFlag {
 public:
  bool on() const { return on_; }
  // Saves and clears the flag; returns the saved state.
  bool hold() {
    const bool was = on_;
    on_ = false;
    return was;
  }
  // Puts the saved state back. True when a waiting request is to be delivered now.
  bool restore(bool was_on) {
    on_ = was_on;
    return on_ && pending_;
  }
  // A request comes in. True when it is to be delivered now; otherwise it waits.
  bool request() {
    if (on_) return true;
    pending_ = true;
    return false;
  }
  // The request has been served.
  void delivered() { pending_ = false; }
  bool pending() const { return pending_; }

  friend bool operator==(const InterruptFlag&, const InterruptFlag&) = default;

 private:
  bool on_ = true;
  bool pending_ = false;
};

}  // namespace platform
