#include "platform/sound/speaker_render.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

// What the machine hands over: the turns since the last hand-over and the bounds of
// the last take; on the way, their positions, these resampled (in the resampler's
// blocks), and the samples they make.
struct SpeakerRender::Job {
  // A job's buffers are used again and again for hand-overs of nearly the same length:
  // each is made as large as a hand-over can need at its first use (a vector that grew
  // by one would double, and its pages be taken in for nothing). The last hand-over
  // takes in the windows of the sound's end as well.
  static constexpr size_t kMostPositions =
      static_cast<size_t>(uint64_t{kTakesPerJob} * timing::kFlushCounts * timing::kFine / timing::kStepNum) + 8;
  static constexpr size_t kSlack = 1024;  // the resampler gives some of a job's values with the next
  SpeakerTurns turns;
  int64_t end = 0, centre_end = 0;
  int takes = 0;
  std::vector<float> positions;
  std::vector<float> resampled;
  std::vector<uint32_t> blocks;
  std::vector<int16_t> samples;
};

// The threads that work ahead of the machine, one a stage: the first integrates a
// job's turns into positions, the second resamples them, the third runs them through
// the cone into samples and writes these to the sink (which is not paced). Each
// job passes every stage in the order handed over, and is then kept for a later one.
class SpeakerRender::Ahead {
 public:
  static constexpr int kStages = 3;

  // The threads take no signals: they stay with the machine's thread, whose blocking
  // calls they interrupt and which services them.
  // Throws std::system_error when a thread cannot be had (none is left running).
  explicit Ahead(SpeakerRender& render) : render_(render) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
      for (int s = 0; s < kStages; ++s) threads_[s] = std::thread([this, s] { run(s); });
      half_thread_ = std::thread([this] { run_half(); });
    } catch (...) {
      pthread_sigmask(SIG_SETMASK, &before, nullptr);
      stop();
      throw;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~Ahead() { stop(); }

  // Hands a job over, waiting while kJobsAhead are still on their way. False when a
  // write to the sink has failed (the sink takes no more).
  bool hand_over(std::unique_ptr<Job> job) {
    std::unique_lock lock(mutex_);
    waited_.wait(lock, [this] { return on_the_way() < kJobsAhead; });
    queue_[0].push_back(std::move(job));
    wake_[0].notify_one();
    return !write_failed_ && !out_of_storage_;
  }
  // Whether a stage ran out of storage (std::bad_alloc): the jobs after it are passed
  // on undone, and hand_over() and finish() return false.
  bool out_of_storage() {
    std::lock_guard lock(mutex_);
    return out_of_storage_;
  }
  // The first stage's help: the later windows of a job, integrated on a thread of
  // their own while the first stage does the earlier ones (begin), and waited for
  // (end).
  struct Half {
    const int64_t* times;
    int64_t start;
    size_t count;
    float* out;
  };
  void begin_half(const Half& half) {
    {
      std::lock_guard lock(half_mutex_);
      half_ = half;
      half_given_ = true;
    }
    half_wake_.notify_one();
  }
  void end_half() {
    std::unique_lock lock(half_mutex_);
    half_done_.wait(lock, [this] { return !half_given_; });
  }

  // Lets each thread end as soon as it has done every job handed over (no more can
  // come), instead of waiting to be woken only to end.
  void close() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    for (auto& w : wake_) w.notify_all();
  }
  // After close(): waits for the threads to end, every job written. False when a
  // write to the sink has failed.
  bool finish() {
    stop();
    return !write_failed_ && !out_of_storage_;
  }
  // A job whose buffers were used before, or a new one.
  std::unique_ptr<Job> spare() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) return std::make_unique<Job>();
    std::unique_ptr<Job> job = std::move(spares_.back());
    spares_.pop_back();
    return job;
  }
  // Room for turns for the machine's port to go on with after its hand-over to `job`:
  // one that the first stage is done with; or none, and the port makes one, while
  // fewer than kRooms are about; else the first stage's next, waited for (it is
  // integrating the turns of the jobs handed over before).
  void give_room(Job& job) {
    if (job.turns.at) return;
    std::unique_lock lock(mutex_);
    if (rooms_.empty() && rooms_made_ + 1 < kRooms) {
      ++rooms_made_;
      return;
    }
    waited_.wait(lock, [this] { return !rooms_.empty(); });
    job.turns = std::move(rooms_.back());
    rooms_.pop_back();
  }

 private:
  void stop() {
    close();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    // The first stage has ended: no half can come any more.
    {
      std::lock_guard lock(half_mutex_);
      half_stop_ = true;
    }
    half_wake_.notify_one();
    if (half_thread_.joinable()) half_thread_.join();
  }
  void run_half() {
    std::unique_lock lock(half_mutex_);
    for (;;) {
      half_wake_.wait(lock, [this] { return half_given_ || half_stop_; });
      if (!half_given_) return;
      const Half half = half_;
      lock.unlock();
      render_.integrate_half(half.times, half.start, half.count, half.out);
      lock.lock();
      half_given_ = false;
      half_done_.notify_one();
    }
  }
  size_t on_the_way() const {
    size_t n = 0;
    for (int s = 0; s < kStages; ++s) n += queue_[s].size() + busy_[s];
    return n;
  }
  void run(int stage) {
    std::deque<std::unique_ptr<Job>>& in = queue_[stage];
    std::unique_lock lock(mutex_);
    for (;;) {
      // A stage ends when nothing is left for it, nor can come from the one before.
      wake_[stage].wait(lock, [&] { return !in.empty() || (stop_ && finished_before(stage)); });
      if (in.empty()) return;
      std::unique_ptr<Job> job = std::move(in.front());
      in.pop_front();
      busy_[stage] = true;
      const bool given_up = out_of_storage_;
      lock.unlock();
      bool failed = false, storage = false;
      try {
        if (given_up) {
        } else if (stage == 0) {
          render_.integrate_job(*job, this);
        } else if (stage == 1) {
          render_.resample_job(*job);
        } else {
          render_.shape_job(*job);
          // After a failed write the sink takes no more (the machine's thread reports it).
          // (Only this stage sets write_failed_.)
          if (!write_failed_) failed = !render_.write_job(*job);
        }
      } catch (const std::bad_alloc&) {
        storage = true;
      }
      lock.lock();
      busy_[stage] = false;
      if (failed) write_failed_ = true;
      if (storage) out_of_storage_ = true;
      // The turns are integrated: their room goes to the next job the machine fills,
      // instead of travelling through the later stages (fewer rooms, and fewer pages
      // for the machine's thread to take in).
      if (stage == 0 && job->turns.at) {
        rooms_.push_back(std::exchange(job->turns, {}));
        waited_.notify_one();
      }
      // The next stage has work; after the last, the job is kept for a later one, and
      // the machine may be waiting.
      if (stage + 1 < kStages) {
        queue_[stage + 1].push_back(std::move(job));
        wake_[stage + 1].notify_one();
      } else {
        job->samples.clear();
        job->takes = 0;
        spares_.push_back(std::move(job));
        waited_.notify_one();
      }
    }
  }
  bool finished_before(int stage) const {
    for (int s = 0; s < stage; ++s) {
      if (!queue_[s].empty() || busy_[s]) return false;
    }
    return true;
  }

  SpeakerRender& render_;
  std::mutex mutex_;
  std::condition_variable wake_[kStages];  // each stage: work has come, or the end
  std::condition_variable waited_;  // the machine: a job is done, or a room for turns free
  std::deque<std::unique_ptr<Job>> queue_[kStages];  // into each stage
  std::vector<std::unique_ptr<Job>> spares_;
  // Rooms for turns: the one the port fills, one the first stage integrates, and one to
  // spare (a new room's pages are the machine's to fault in).
  static constexpr int kRooms = 3;
  std::vector<SpeakerTurns> rooms_;  // rooms for turns, the first stage done with them
  int rooms_made_ = 0;  // by the port after a hand-over (beside the one it began with)
  bool busy_[kStages] = {};
  bool write_failed_ = false;  // (the last stage's; the sink takes no more)
  bool out_of_storage_ = false;
  bool stop_ = false;
  std::thread threads_[kStages];
  // The first stage's help (begin_half).
  std::mutex half_mutex_;
  std::condition_variable half_wake_, half_done_;
  Half half_{};
  bool half_given_ = false;
  bool half_stop_ = false;
  std::thread half_thread_;
};

namespace {
// Under a limit on the address space the threads ahead are not started: their stacks
// and their allocators' arenas would take most of it, and the room asked for before
// calling a library that does not check its own allocations (room_for) is only sure
// to be there for a process that allocates on one thread.
bool address_space_limited() {
  constexpr rlim_t kEnough = rlim_t{512} << 20;
  rlimit limit{};
  return ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < kEnough;
}
}  // namespace

SpeakerRender::SpeakerRender(std::unique_ptr<SoundSink> sink, uint32_t window)
    : window_(window),
      start_(-static_cast<int64_t>(window / 2)),  // the window of sample 0 is centred on time 0
      share_(1.0f / static_cast<float>(window)),
      sound_(std::move(sink)),
      paced_(sound_.paced()) {}

SpeakerRender::~SpeakerRender() { finish(); }

void SpeakerRender::take(SpeakerPort& port, int64_t end, int64_t centre_end) {
  if (finished_ || failure_) return;
  if (paced_) {
    record_.append(port.turns(), port.turn_count(), port.base());
    port.clear(end);  // (no turn comes before the end of a take)
    integrate(end, centre_end, [this](const float* p, size_t n) {
      if (!failure_ && !sound_.push(p, n)) [[unlikely]] write_failed();
    });
    return;
  }
  // The port keeps its turns until a job's worth of takes has passed.
  port_ = &port;
  if (!job_) job_ = ahead_ ? ahead_->spare() : std::make_unique<Job>();
  job_->end = end;
  job_->centre_end = centre_end;
  if (++job_->takes < kTakesPerJob) return;
  if (ahead_) ahead_->give_room(*job_);
  port.hand_over(job_->turns, end);
  if (!ahead_ && !alone_) {
    try {
      alone_ = address_space_limited();
      if (!alone_) ahead_ = std::make_unique<Ahead>(*this);
    } catch (const std::system_error&) {
      alone_ = true;  // no thread to be had (a process limit): the work is done here
    }
  }
  if (alone_) {
    integrate_job(*job_);
    sound_job(*job_);
    job_->takes = 0;
    if (!sound_.deliver(job_->samples)) [[unlikely]] write_failed();
    return;
  }
  if (!ahead_->hand_over(std::move(job_))) [[unlikely]] write_failed();
}

void SpeakerRender::write_failed() {
  if (failure_) return;
  // Out of storage ahead, the sound is given up here, on the machine's thread.
  if (ahead_ && ahead_->out_of_storage()) {
    failure_ = SoundFailure{{}, true};
    give_up();
    return;
  }
  failure_ = SoundFailure{sound_.failure_report()};
}

void SpeakerRender::give_up() {
  if (given_up_) return;
  given_up_ = finished_ = true;
  if (ahead_) {
    ahead_->close();
    (void)ahead_->finish();
    ahead_.reset();
  }
  sound_.give_up();
}

void SpeakerRender::integrate_job(Job& job, Ahead* help) {
  record_.append(job.turns.at.get(), job.turns.count, job.turns.base);
  const size_t n = positions_until(job.end, job.centre_end);
  job.positions.reserve(Job::kMostPositions);
  job.positions.resize(n);
  const int64_t* const times = record_.times();
  const auto step = static_cast<int64_t>(timing::kStepNum);
  // With help, the later half of the windows is integrated beside the earlier.
  const size_t here = help && n >= kHalvedFrom ? n / 2 : n;
  if (here < n) {
    help->begin_half({times, start_ + static_cast<int64_t>(here) * step, n - here, job.positions.data() + here});
  }
  size_t first = 0;
  windows(times, first, start_, here, job.positions.data());
  if (here < n) help->end_half();
  start_ += static_cast<int64_t>(n) * step;
  record_.forget(at_or_before(times, start_));  // what the next window needs is kept
}

void SpeakerRender::integrate_half(const int64_t* times, int64_t start, size_t count, float* out) const {
  size_t first = at_or_before(times, start);
  windows(times, first, start, count, out);
}

size_t SpeakerRender::at_or_before(const int64_t* times, int64_t x) const {
  // The record ends with an entry in the far future, after every x.
  return static_cast<size_t>(std::upper_bound(times, times + record_.count() + 1, x) - times) - 1;
}

void SpeakerRender::resample_job(Job& job) {
  job.resampled.clear();
  job.resampled.reserve(Job::kMostPositions / 2 + Job::kSlack);
  job.blocks.clear();
  sound_.resample(job.positions.data(), job.positions.size(), job.resampled, job.blocks);
}

void SpeakerRender::shape_job(Job& job) {
  job.samples.reserve(Job::kMostPositions / 2 + Job::kSlack);
  sound_.shape(job.resampled, job.blocks, job.samples);
}

bool SpeakerRender::write_job(Job& job) { return sound_.deliver(job.samples); }

void SpeakerRender::sound_job(Job& job) { sound_.make(job.positions.data(), job.positions.size(), job.samples); }

void SpeakerRender::finish() {
  if (finished_) return;
  finished_ = true;
  if (ahead_) {
    // The last takes go the same way as the others, through every stage behind the
    // jobs on their way, to the sink.
    bool written = true;
    if (job_ && job_->takes > 0) {
      ahead_->give_room(*job_);
      port_->hand_over(job_->turns, job_->end);
      written = ahead_->hand_over(std::move(job_));
    }
    ahead_->close();
    written = ahead_->finish() && written;
    if (!written) write_failed();  // (out of storage, that gives the sound up)
    ahead_.reset();
  }
  if (job_ && job_->takes > 0 && !failure_) {
    port_->hand_over(job_->turns, job_->end);
    integrate_job(*job_);
    sound_job(*job_);
    if (!sound_.deliver(job_->samples)) write_failed();
  }
  job_.reset();
  if (!failure_ && !sound_.finish()) write_failed();
}

// The last window start taken: its window ends by `end`, its centre lies before
// `centre_end`.
int64_t SpeakerRender::last_start(int64_t end, int64_t centre_end) const {
  return std::min(end - window_, centre_end - window_ / 2 - 1);
}

size_t SpeakerRender::positions_until(int64_t end, int64_t centre_end) const {
  const int64_t limit = last_start(end, centre_end);
  if (start_ > limit) return 0;
  return static_cast<size_t>((limit - start_) / static_cast<int64_t>(timing::kStepNum)) + 1;
}

template <class Out>
void SpeakerRender::integrate(int64_t end, int64_t centre_end, Out hand_on) {
  const int64_t* const times = record_.times();  // ends with an entry in the far future
  size_t first = 0;
  for (size_t left = positions_until(end, centre_end); left > 0;) {
    const size_t n = std::min(left, kBatch);
    windows(times, first, start_, n, positions_);
    hand_on(positions_, n);
    start_ += static_cast<int64_t>(n * timing::kStepNum);
    left -= n;
  }
  record_.forget(at_or_before(times, start_));  // what the next window needs is kept
}

}  // namespace platform
