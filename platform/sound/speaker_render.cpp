#include "platform/sound/speaker_render.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// What the machine hands to the thread: the turns since the last hand-over and the
// bounds of the last take; and back: the samples they made.
struct SpeakerRender::Job {
  SpeakerTurns turns;
  int64_t end = 0, centre_end = 0;
  int takes = 0;
  std::vector<int16_t> samples;
};

// The thread that works ahead of the machine, with its queue of jobs in and out.
class SpeakerRender::Ahead {
 public:
  // The thread takes no signals: they stay with the machine's thread, whose blocking
  // calls they interrupt and which services them.
  explicit Ahead(SpeakerRender& render) : render_(render) {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    thread_ = std::thread([this] { run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
  ~Ahead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // Hands a job over, waiting while kJobsAhead are still to be done; moves the jobs
  // done so far, oldest first, to `done`.
  void hand_over(std::unique_ptr<Job> job, std::deque<std::unique_ptr<Job>>& done) {
    std::unique_lock lock(mutex_);
    waited_.wait(lock, [this] { return todo_.size() < kJobsAhead; });
    todo_.push_back(std::move(job));
    take_done(done);
    wake_.notify_all();
  }
  // Waits until every job handed over is done, and moves them to `done`.
  void wait_all(std::deque<std::unique_ptr<Job>>& done) {
    std::unique_lock lock(mutex_);
    waited_.wait(lock, [this] { return todo_.empty() && !busy_; });
    take_done(done);
  }
  // A job whose buffers were used before, or a new one.
  std::unique_ptr<Job> spare() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) return std::make_unique<Job>();
    std::unique_ptr<Job> job = std::move(spares_.back());
    spares_.pop_back();
    return job;
  }
  void give_back(std::unique_ptr<Job> job) {
    job->samples.clear();
    job->takes = 0;
    std::lock_guard lock(mutex_);
    spares_.push_back(std::move(job));
  }

 private:
  void take_done(std::deque<std::unique_ptr<Job>>& done) {
    for (auto& d : done_) done.push_back(std::move(d));
    done_.clear();
  }
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !todo_.empty(); });
      if (todo_.empty()) return;
      std::unique_ptr<Job> job = std::move(todo_.front());
      todo_.pop_front();
      busy_ = true;
      lock.unlock();
      render_.work(*job);
      lock.lock();
      busy_ = false;
      done_.push_back(std::move(job));
      waited_.notify_all();
    }
  }

  SpeakerRender& render_;
  std::mutex mutex_;
  std::condition_variable wake_;    // the thread: work has come, or the end
  std::condition_variable waited_;  // the machine: a job is done
  std::deque<std::unique_ptr<Job>> todo_, done_;
  std::vector<std::unique_ptr<Job>> spares_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;
};

SpeakerRender::SpeakerRender(std::unique_ptr<SoundSink> sink, uint32_t window)
    : window_(window),
      start_(-static_cast<int64_t>(window / 2)),  // the window of sample 0 is centred on time 0
      share_(1.0f / static_cast<float>(window)),
      sound_(std::move(sink)) {}

SpeakerRender::~SpeakerRender() { finish(); }

void SpeakerRender::take(SpeakerPort& port, int64_t end, int64_t centre_end) {
  if (finished_) return;
  if (sound_.paced()) {
    record_.append(port.turns(), port.turn_count());
    port.clear();
    integrate(end, centre_end, [this](const float* p, size_t n) { sound_.push(p, n); });
    return;
  }
  // The port keeps its turns until a job's worth of takes has passed.
  port_ = &port;
  if (!job_) job_ = ahead_ ? ahead_->spare() : std::make_unique<Job>();
  job_->end = end;
  job_->centre_end = centre_end;
  if (++job_->takes < kTakesPerJob) return;
  port.hand_over(job_->turns);
  if (!ahead_) ahead_ = std::make_unique<Ahead>(*this);
  std::deque<std::unique_ptr<Job>> done;
  ahead_->hand_over(std::move(job_), done);
  // The sink may end the program (a failed write): each job leaves the list first.
  while (!done.empty()) {
    std::unique_ptr<Job> job = std::move(done.front());
    done.pop_front();
    sound_.deliver(job->samples);
    ahead_->give_back(std::move(job));
  }
}

void SpeakerRender::work(Job& job) {
  record_.append(job.turns.at.get(), job.turns.count);
  integrate(job.end, job.centre_end, [this, &job](const float* p, size_t n) { sound_.make(p, n, job.samples); });
}

void SpeakerRender::finish() {
  if (finished_) return;
  finished_ = true;
  if (ahead_) {
    std::deque<std::unique_ptr<Job>> done;
    ahead_->wait_all(done);
    ahead_.reset();  // the thread ends: what is left is done here
    for (auto& job : done) sound_.deliver(job->samples);
  }
  if (job_ && job_->takes > 0) {
    port_->hand_over(job_->turns);
    work(*job_);
    sound_.deliver(job_->samples);
  }
  job_.reset();
  sound_.finish();
}

template <class Out>
void SpeakerRender::integrate(int64_t end, int64_t centre_end, Out hand_on) {
  const SpeakerEdge* const edges = record_.edges();  // ends with an entry in the far future
  const size_t first_on = static_cast<size_t>(record_.on_from(0));
  const int64_t window = window_;
  const float share = share_;
  // The on-time before x, from the last change at or before x; `i` only moves forward
  // (by one or two changes a sample on every machine, so two steps are taken without
  // a branch).
  const auto on_before = [edges, first_on](size_t& i, int64_t x) {
    i += edges[i + 1].at <= x;
    i += edges[i + 1].at <= x;
    while (edges[i + 1].at <= x) [[unlikely]] ++i;
    const SpeakerEdge& e = edges[i];
    const int64_t on = -static_cast<int64_t>((i ^ first_on) & 1);  // all ones while on
    return e.on_before + ((x - e.at) & on);
  };
  size_t first = 0, last = 0;
  int64_t start = start_;
  // The last window start taken: its window ends by `end`, its centre lies before
  // `centre_end`.
  const int64_t limit = std::min(end - window, centre_end - window / 2 - 1);
  for (;;) {
    size_t n = 0;
    float* const out = positions_;
    while (n < kBatch && start <= limit) {
      const int64_t from = on_before(first, start);
      const int64_t on = on_before(last, start + window) - from;
      out[n++] = static_cast<float>(static_cast<int32_t>(on)) * share;
      start += static_cast<int64_t>(timing::kStepNum);
    }
    hand_on(positions_, n);
    if (n < kBatch) break;
  }
  start_ = start;
  // The next window starts at or after the change at `first`.
  while (edges[first + 1].at <= start) ++first;
  record_.forget(first);
}

}  // namespace platform
