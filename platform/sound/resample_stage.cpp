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

ResampleStage::~ResampleStage() {
  if (resampler_) soxr_delete(resampler_);
}

StageFailure ResampleStage::flow(Block& block) {
  const Positions& in = block.buffer<Positions>();
  const BlockValues<float>& positions = in.values;
  Resampled& out = block.buffer<Resampled>();
  // Piece by piece, as the machine's thread would have given them: the same calls, and
  // so the same values in the same runs.
  size_t from = 0;
  for (const size_t to : in.pieces) {
    if (to > from) resample(positions.data() + from, to - from, out);
    from = std::max(from, to);
    out.pieces.push_back(out.values.size());
  }
  if (positions.size() > from) resample(positions.data() + from, positions.size() - from, out);
  return {};
}

bool ResampleStage::drain(Block& block) {
  if (drained_) return false;
  drained_ = true;
  Resampled& out = block.buffer<Resampled>();
  resample(nullptr, 0, out);
  return true;
}

void ResampleStage::resample(const float* positions, size_t count, Resampled& out) {
  // (The room for a call's output is made past the values so far: only those it gives
  // are written, and so taken in.)
  constexpr size_t kMostOut = Resampled::kMostRun;
  BlockValues<float>& values = out.values;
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
    out.runs.push_back(static_cast<uint32_t>(made));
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
