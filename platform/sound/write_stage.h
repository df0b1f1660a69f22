// The last stage: the samples to the sink (sound_sink.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sound/sound_sink.h"
#include "platform/sound/stage.h"

namespace platform {

class WriteStage final : public Stage {
 public:
  // No sink: the samples are discarded.
  explicit WriteStage(std::unique_ptr<SoundSink> sink);

  // The sink is told that the sound starts (a device sink opens the device).
  void start() override { sink_->start(); }
  // The block's samples to the sink: false when the write failed.
  bool flow(Block& block) override;
  // The sink finished: false when that failed.
  bool stop() override { return sink_->finish(); }
  std::string failure_report() const override { return sink_->failure_report(); }
  void give_up() override { sink_->give_up(); }

  // Whether the sink keeps the pace of real time (SoundSink::paced).
  bool paced() const { return sink_->paced(); }
  // Samples written so far (read from any thread).
  uint64_t written() const { return written_.load(std::memory_order_relaxed); }

 private:
  std::unique_ptr<SoundSink> sink_;
  std::atomic<uint64_t> written_ = 0;
};

}  // namespace platform
