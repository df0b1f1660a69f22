#include "platform/sound/speaker_sound.h"

#include <sys/resource.h>

#include <utility>

#include "platform/sound/spare_cores.h"

namespace platform {

namespace {

// Under a limit on the address space the threads are not started: their stacks and
// their allocators' arenas would take most of it, and the room asked for before
// calling a library that does not check its own allocations (room_for) is only sure
// to be there for a process that allocates on one thread.
bool address_space_limited() {
  constexpr rlim_t kEnough = rlim_t{512} << 20;
  rlimit limit{};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kEnough;
}

// Ahead of the machine, the four stages on two threads: integrate and resample on
// one, the cone and the write on the other. Against a thread a stage this takes less
// CPU time for about the same wall time (the machine's thread sets the pace either
// way); one thread for all four takes more wall time. Timed by whole renders of 600 s
// at 8000 and 22050 Hz in interleaved pairs, each choice built (bench/versus.sh).
constexpr size_t kThreads = 2;

// The ring-out lasts at most a second.
constexpr uint64_t kMostRingOut = kSinkRate;

// Whether the stages are to run on threads of their own.
bool threads_wanted(bool paced, SpeakerSound::Threads threads) {
  using Threads = SpeakerSound::Threads;
  if (paced || threads == Threads::kNone || address_space_limited()) return false;
  return threads == Threads::kWheneverTheyStart || threads_pay_here();
}

}  // namespace

SpeakerSound::SpeakerSound(std::unique_ptr<SoundSink> sink, uint32_t window, Threads threads)
    : integrate_(window),
      write_(std::move(sink)),
      // Asked once: the sink's state shares no cache line with what the threads write.
      paced_(write_.paced()),
      flushes_per_block_(paced_                             ? 1
                         : threads_wanted(paced_, threads) ? kFlushesPerBlock
                                                           : kFlushesPerInlineBlock),
      pipeline_({&integrate_, &resample_, &cone_, &write_},
                flushes_per_block_ == kFlushesPerBlock ? Pipeline::Mode::kThreaded : Pipeline::Mode::kInline,
                kThreads) {}

SpeakerSound::~SpeakerSound() { finish(); }

void SpeakerSound::flush(EdgeSource& edges, int64_t end, int64_t centre_end) {
  if (finished_ || pipeline_.failure()) return;
  source_ = &edges;
  Block& block = pipeline_.next();
  block.end = end;
  block.centre_end = centre_end;
  if (++block.flushes < flushes_per_block_) return;
  edges.hand_over(block.edges, end);
  pipeline_.send();
}

void SpeakerSound::finish() {
  if (finished_) return;
  finished_ = true;
  // The last flushes go the same way as the others, behind the blocks on their way.
  if (source_ && !pipeline_.failure()) {
    Block& block = pipeline_.next();
    if (block.flushes > 0) {
      source_->hand_over(block.edges, block.end);
      pipeline_.send_last();
    }
  }
  pipeline_.join();
  // The ring-out, on this thread: the speaker at rest, 10 ms at a time, until the
  // cone's output has settled.
  integrate_.at_rest();
  for (const uint64_t before = write_.written();
       !pipeline_.failure() && !cone_.settled() && write_.written() - before < kMostRingOut;) {
    pipeline_.next();
    pipeline_.send();
  }
  pipeline_.finish();
}

void SpeakerSound::give_up() {
  finished_ = true;
  pipeline_.give_up();
}

}  // namespace platform
