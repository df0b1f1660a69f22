/*
 * Passes each block's samples to the sink, then counts and clears them.
 */
#include "platform/sound/write_stage.h"

#include "platform/sound/silent_sinks.h"

namespace platform {

WriteStage::WriteStage(std::unique_ptr<SoundSink> sink) : sink_(sink ? std::move(sink) : make_discard_sink()) {}

bool WriteStage::flow(Block& block) {
  // An empty block skips the sink; a failed write leaves the count unchanged.
  if (!block.samples.empty() && !sink_->write(block.samples.data(), block.samples.size())) return false;
  written_.fetch_add(block.samples.size(), std::memory_order_relaxed);
  block.samples.clear();
  return true;
}

}  // namespace platform
