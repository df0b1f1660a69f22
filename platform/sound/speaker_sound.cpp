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

// Ahead of the machine, the four stages on three threads: the integration on one, the
// resampler on another, the cone and the write on the third. With the integration and
// the resampler on one thread, that thread took some 0.8 of the machine's time for the
// same sound, and the machine waited for it whenever it fell behind (on a busy machine,
// and while each block's pages are first touched): 1.3 of the wall time on 10 s of
// voice; on three, none takes much more than half of the machine's time. Timed by whole
// renders of 5 to 60 s at 8000 Hz in interleaved pairs, each choice built
// (bench/versus.sh).
constexpr size_t kThreads = 3;

// Ahead of the machine, a sound that the program expects shorter than
// kWholeBlocksFrom goes in blocks of half as many flushes (about 330 ms of sound): the
// threads start on the sound sooner, less is left on its way at the end, and each of
// the pool's blocks takes in half the pages. A longer one, or one of no known length,
// takes whole blocks, for half the hand-overs. Whole renders in interleaved pairs: of
// 10 s of voice, 0.84 to 0.92 of the wall time with whole blocks, of 20 s 0.95; half
// blocks over the first 10 s of a minute's render took it 1.02 to 1.04 of the time.
constexpr double kWholeBlocksFrom = 30.0;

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
      ahead_wanted_(threads_wanted(paced_, threads)),
      flushes_per_block_(paced_ ? 1 : ahead_wanted_ ? kFlushesPerBlock : kFlushesPerInlineBlock),
      pipeline_({&integrate_, &resample_, &cone_, &write_},
                ahead_wanted_ ? Pipeline::Mode::kThreaded : Pipeline::Mode::kInline, kThreads) {}

SpeakerSound::~SpeakerSound() { finish(); }

void SpeakerSound::expect(double seconds) {
  if (source_ || !ahead_wanted_ || seconds >= kWholeBlocksFrom) return;
  if (seconds >= kThreadsPayFrom) {
    flushes_per_block_ = kFlushesPerBlock / 2;
    return;
  }
  ahead_wanted_ = false;
  flushes_per_block_ = kFlushesPerInlineBlock;
  pipeline_.ask(Pipeline::Mode::kInline);
}

void SpeakerSound::expect_segments() {
  if (source_ || !ahead_wanted_) return;
  pipeline_.ask_depth(0, kSegmentsBlocks, true);
}

void SpeakerSound::flush(EdgeSource& edges, int64_t end, int64_t centre_end) {
  if (finished_ || pipeline_.failure()) return;
  source_ = &edges;
  Block& block = pipeline_.next();
  if (block.flushes == 0) block.first_flush = flushes_;
  ++flushes_;
  block.end = end;
  block.centre_end = centre_end;
  if (++block.flushes < flushes_per_block_) {
    if (block.flushes % kFlushesPerInlineBlock == 0) block.pieces.push_back({end, centre_end});
    return;
  }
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
