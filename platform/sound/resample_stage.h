// The second stage: the speaker's positions band-limited and halved in rate by libsoxr,
// 96 kHz to the sink's 48 kHz (what is left of the pulse carrier, 62.8 kHz and its
// harmonics, stays out of the audio band).
#pragma once

#include <cstddef>

#include "platform/sound/sound_buffers.h"
#include "platform/sound/stage.h"

typedef struct soxr* soxr_t;

namespace platform {

class ResampleStage final : public Stage {
 public:
  // Throws std::bad_alloc when the resampler cannot be set up for a lack of storage.
  // (libsoxr is linked in: platform/libsoxr.cmake.)
  ResampleStage();
  ~ResampleStage() override;
  ResampleStage(const ResampleStage&) = delete;
  ResampleStage& operator=(const ResampleStage&) = delete;

  // The block's positions resampled (Resampled), a run for each output block of the
  // resampler (std::bad_alloc for a lack of storage).
  StageFailure flow(Block& block) override;
  // The resampler's last values, once.
  bool drain(Block& block) override;

 private:
  // `count` positions (nullptr: the resampler's last values) into `out`.
  void resample(const float* positions, size_t count, Resampled& out);

  soxr_t resampler_ = nullptr;
  bool drained_ = false;
};

}  // namespace platform
