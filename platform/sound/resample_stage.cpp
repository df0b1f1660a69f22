#include "platform/sound/resample_stage.h"

#include <soxr.h>

#include <new>

#include "platform/host/process.h"
#ifndef __EMSCRIPTEN__
#include "platform/host/shared_library.h"
#endif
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

// libsoxr's functions that the stage calls. The programs load the library when the
// first stage is made (shared_library.h): it brings libgomp, whose set-up ends the
// process when it finds no memory, so it is loaded where a lack of storage can be
// reported. The web page has it linked in.
struct Soxr {
  decltype(&soxr_create) create;
  decltype(&soxr_process) process;
  decltype(&soxr_delete) destroy;
  decltype(&soxr_io_spec) io_spec;
  decltype(&soxr_quality_spec) quality_spec;
  decltype(&soxr_runtime_spec) runtime_spec;
};

#ifdef __EMSCRIPTEN__
const Soxr& soxr() {
  static const Soxr linked{soxr_create, soxr_process, soxr_delete, soxr_io_spec, soxr_quality_spec, soxr_runtime_spec};
  return linked;
}
#else
// Debian's libsoxr0; loading it and libgomp maps some 1.6 MiB.
constexpr const char* kSoxrLibrary = "libsoxr.so.0";
constexpr size_t kSoxrLoadRoom = size_t{2} << 20;

const Soxr& soxr() {
  static const Soxr loaded = [] {
    static const SharedLibrary library(kSoxrLibrary, kSoxrLoadRoom);
    return Soxr{library.function<decltype(soxr_create)>("soxr_create"),
                library.function<decltype(soxr_process)>("soxr_process"),
                library.function<decltype(soxr_delete)>("soxr_delete"),
                library.function<decltype(soxr_io_spec)>("soxr_io_spec"),
                library.function<decltype(soxr_quality_spec)>("soxr_quality_spec"),
                library.function<decltype(soxr_runtime_spec)>("soxr_runtime_spec")};
  }();
  return loaded;
}
#endif

}  // namespace

ResampleStage::ResampleStage() {
  const Soxr& library = soxr();
  soxr_error_t error = nullptr;
  const soxr_io_spec_t io = library.io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = library.quality_spec(kResampleQuality, 0);
  const soxr_runtime_spec_t runtime = library.runtime_spec(1);
  static_assert(timing::kRenderHz == 2 * kSinkRate);
  // With these settings the set-up fails for a lack of storage alone.
  if (!room_for(kResamplerRoom)) throw std::bad_alloc();
  resampler_ = library.create(timing::kRenderHz, kSinkRate, 1, &error, &io, &quality, &runtime);
  if (error) throw std::bad_alloc();
}

ResampleStage::~ResampleStage() {
  if (resampler_) soxr().destroy(resampler_);
}

StageFailure ResampleStage::flow(Block& block) {
  const BlockValues<float>& positions = block.buffer<Positions>().values;
  if (!positions.empty()) resample(positions.data(), positions.size(), block.buffer<Resampled>());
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
        soxr().process(resampler_, positions, count, positions ? &used : nullptr, values.data() + at, kMostOut, &made);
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
