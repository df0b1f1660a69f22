#include "platform/sound/resample_stage.h"

#include <soxr.h>

#include <new>

#include "platform/host/process.h"
#include "platform/sound/sound_sink.h"
#include "platform/sound/sound_time.h"

namespace platform {

namespace {

// libsoxr "low" quality: 16-bit precision, stop band from 24 kHz. The positions come
// without the carrier (the window takes it out), so this is a plain halving.
constexpr unsigned long kResampleQuality = SOXR_LQ;
// The most resampled values a block can need (the positions of IntegrateStage's, half
// as many) and some of the block before, which the resampler gives with this one; the
// room for a call's output is past them (kMostOut more, of which only those it gives
// are written, and so taken in).
constexpr size_t kMostValues =
    static_cast<size_t>(uint64_t{kFlushesPerBlock} * timing::kFlushUnits / timing::kStepNum) / 2 + 1024;
// The address space libsoxr may take in one call: its buffers grow with what it is
// given (at most a block's positions, about 250 KiB of them), with a margin.
constexpr size_t kResamplerRoom = size_t{512} << 10;

}  // namespace

ResampleStage::ResampleStage() {
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(kResampleQuality, 0);
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  static_assert(timing::kRenderHz == 2 * kSinkRate);
  // With these settings the set-up fails for a lack of storage alone.
  if (!room_for(kResamplerRoom)) throw std::bad_alloc();
  resampler_ = soxr_create(timing::kRenderHz, kSinkRate, 1, &error, &io, &quality, &runtime);
  if (error) throw std::bad_alloc();
}

ResampleStage::~ResampleStage() { soxr_delete(resampler_); }

bool ResampleStage::flow(Block& block) {
  if (!block.positions.empty()) resample(block.positions.data(), block.positions.size(), block);
  return true;
}

void ResampleStage::drain(Block& block) { resample(nullptr, 0, block); }

void ResampleStage::resample(const float* positions, size_t count, Block& block) {
  BlockValues<float>& values = block.resampled;
  values.reserve(kMostValues + kMostOut);
  for (;;) {
    size_t used = 0, made = 0;
    // libsoxr does not check all its own allocations: it is called only with room for
    // them, and its only failure here is one of storage as well.
    if (!room_for(kResamplerRoom)) throw std::bad_alloc();
    // Its output goes straight into the block, after the values so far: room for as
    // many as it may give (not zeroed), then as many as it gave.
    const size_t at = values.size();
    values.resize(at + kMostOut);
    const soxr_error_t error =
        soxr_process(resampler_, positions, count, positions ? &used : nullptr, values.data() + at, kMostOut, &made);
    values.resize(at + (error ? 0 : made));
    if (error) throw std::bad_alloc();
    block.sizes.push_back(static_cast<uint32_t>(made));
    if (positions) {
      positions += used;
      count -= used;
      if (count == 0 || (used == 0 && made == 0)) break;
    } else if (made == 0) {
      break;
    }
  }
}

}  // namespace platform
