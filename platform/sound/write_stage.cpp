#include "platform/sound/write_stage.h"

#include "platform/sound/silent_sinks.h"
#include "platform/sound/sound_buffers.h"

namespace platform {

WriteStage::WriteStage(std::unique_ptr<SoundSink> sink) : sink_(sink ? std::move(sink) : make_discard_sink()) {}

StageFailure WriteStage::flow(Block& block) {
  BlockValues<int16_t>& samples = block.buffer<Samples>().values;
  if (!samples.empty() && !sink_->write(samples.data(), samples.size())) return SoundFailure{sink_->output_name()};
  written_.fetch_add(samples.size(), std::memory_order_relaxed);
  samples.clear();
  return {};
}

StageFailure WriteStage::stop() {
  if (!sink_->finish()) return SoundFailure{sink_->output_name()};
  return {};
}

}  // namespace platform
