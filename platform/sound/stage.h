// One step of the sound chain, in the way of a stream's effects: started, given one
// block after another, drained at the end and stopped. A Pipeline (pipeline.h) runs
// the stages in order, on the machine's thread or on threads of their own; a stage
// sees its blocks in order, one at a time, always from the same thread.
#pragma once

#include <string>

#include "platform/sound/block.h"

namespace platform {

class Stage {
 public:
  virtual ~Stage() = default;
  // The program plays its first sound or silence (from the machine's thread, maybe
  // while a block flows).
  virtual void start() {}
  // Makes the stage's part of `block` from the earlier stages' part. False when it
  // failed (a write): the pipeline keeps the failure and flows no more.
  [[nodiscard]] virtual bool flow(Block& block) = 0;
  // After the last block: what the stage still holds, into `block` for the stages
  // after it. The first stage's drain is the input at rest after the end, asked for
  // again and again while a later stage still rings (ringing()); the others are
  // drained once each, in order, after that.
  virtual void drain(Block&) {}
  // Whether the stage's output still rings after the end, and would go on with more
  // of the input at rest.
  virtual bool ringing() const { return false; }
  // After the drains: false when that fails (the sink's finish).
  [[nodiscard]] virtual bool stop() { return true; }
  // What to say of a failed flow or stop.
  virtual std::string failure_report() const { return {}; }
  // The sound cannot be completed (out of storage): the stage lets go of what it would
  // have made (a sink gives its file up). Needs no storage.
  virtual void give_up() {}
};

}  // namespace platform
