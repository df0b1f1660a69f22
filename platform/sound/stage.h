// One step of the sound chain, in the way of a stream's effects: started, given one
// block after another, drained at the end and stopped, or given up. A Pipeline
// (pipeline.h) runs the stages in order, on the machine's thread or on threads of their
// own; a stage sees its blocks in order, one at a time, always from the same thread.
//
// A stage reads what the stage before it made of a block by its kind (sound_buffers.h)
// and makes its own part into a buffer of its own kind: it knows no other stage.
// What goes wrong comes back as a value, the SoundFailure that the pipeline keeps; a
// lack of storage (std::bad_alloc) in a stage is kept the same way, as a failure of
// storage.
#pragma once

#include <optional>

#include "platform/sound/block.h"
#include "platform/sound/sound_sink.h"

namespace platform {

// What a stage's flow or stop gives back: nothing when it went well, else the failure.
using StageFailure = std::optional<SoundFailure>;

class Stage {
 public:
  virtual ~Stage() = default;
  // The program plays its first sound or silence (from the machine's thread, maybe
  // while a block flows).
  virtual void start() {}
  // Makes the stage's part of `block` from the earlier stages' part. A failure (a
  // write) is kept, and from then on no stage flows.
  [[nodiscard]] virtual StageFailure flow(Block& block) = 0;
  // After the last block: what the stage still holds, into the empty `block` for the
  // stages after it; false when it gives nothing. Asked again until it gives nothing,
  // the stages in order.
  [[nodiscard]] virtual bool drain(Block&) { return false; }
  // After the drains (the sink's finish).
  [[nodiscard]] virtual StageFailure stop() { return {}; }
  // The sound cannot be completed (out of storage): the stage lets go of what it would
  // have made (a sink gives its file up). Once, after the stage's last flow; needs no
  // storage.
  virtual void give_up() {}
};

}  // namespace platform
