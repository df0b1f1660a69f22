#include "platform/sound/write_stage.h"

#include "platform/sound/silent_sinks.h"
#include "platform/sound/sound_buffers.h"

namespace platform {

WriteStage::WriteStage(std::unique_ptr<SoundSink> sink) : sink_(sink ? std::move(sink) : make_discard_sink()) {}

StageFailure WriteStage::flow(Block& block) {
  Samples& in = block.buffer<Samples>();
  BlockValues<int16_t>& samples = in.values;
  // Piece by piece (Block::pieces): a piece of kFlushesPerInlineBlock flushes that
  // fails is seen, on the machine's thread, at its last flush; the last flushes of the
  // sound, at the end.
  size_t from = 0;
  for (size_t p = 0; p <= in.pieces.size(); ++p) {
    const size_t to = p < in.pieces.size() ? in.pieces[p] : samples.size();
    const int flushes = p < in.pieces.size() ? kFlushesPerInlineBlock * static_cast<int>(p + 1) : block.flushes;
    if (to > from && !sink_->write(samples.data() + from, to - from)) {
      SoundFailure failure{sink_->output_name()};
      if (block.flushes > 0 && flushes % kFlushesPerInlineBlock == 0) {
        failure.at_flush = block.first_flush + static_cast<uint64_t>(flushes);
      }
      return failure;
    }
    written_.fetch_add(to > from ? to - from : 0, std::memory_order_relaxed);
    from = std::max(from, to);
    if (block.flushes > 0) flushes_written_.store(block.first_flush + static_cast<uint64_t>(flushes), std::memory_order_release);
  }
  samples.clear();
  return {};
}

StageFailure WriteStage::stop() {
  if (!sink_->finish()) return SoundFailure{sink_->output_name()};
  return {};
}

}  // namespace platform
