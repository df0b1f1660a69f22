// The last stage: the samples to the sink (sound_sink.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/sound/sound_sink.h"
#include "platform/sound/stage.h"

namespace platform {

class WriteStage final : public Stage {
 public:
  // No sink: the samples are discarded.
  explicit WriteStage(std::unique_ptr<SoundSink> sink);

  // The sink is told that the sound starts (a device sink opens the device).
  void start() override { sink_->start(); }
  // The block's samples (Samples) to the sink; the failure when the write failed.
  StageFailure flow(Block& block) override;
  // The sink finished; the failure when that failed.
  StageFailure stop() override;
  void give_up() override { sink_->give_up(); }

  // Whether the sink keeps the pace of real time (SoundSink::paced).
  bool paced() const { return sink_->paced(); }
  // Samples written so far (read from any thread).
  uint64_t written() const { return written_.load(std::memory_order_relaxed); }
  // The machine's flushes whose samples have all been written so far (read from any
  // thread): a whole block's, or a piece's (Block::pieces).
  uint64_t flushes_written() const { return flushes_written_.load(std::memory_order_acquire); }

 private:
  std::unique_ptr<SoundSink> sink_;
  std::atomic<uint64_t> written_ = 0;
  std::atomic<uint64_t> flushes_written_ = 0;
};

}  // namespace platform
