#include "speaker/segments.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/pc/built_in_pc.h"
#include "platform/sound/silent_sinks.h"
#include "speaker/clock.h"
#include "speaker/pc_sound.h"

namespace SEGMENTS {

namespace {

RENDER* recording = nullptr;

// The edges of a segment of voice, as a rule: at most some 125,000 a second (the fast
// machine at 8000 Hz; the xt's 30,000 to 80,000), and a segment of a few seconds.
constexpr size_t kSegmentEdges = size_t{1} << 20;

enum OP_KIND : uint8_t { DOS_CALL, DOS_BYTES, PLAY };

// The DOS of a segment's machine: what a render's DOS does for the requests that a
// block's play makes (the date, whether a key is waiting: none), with their time.
class SEGMENT_DOS final : public platform::Dos {
 public:
  explicit SEGMENT_DOS(platform::VirtualPc& pc) : pc_(pc) {}
  uint16_t version() override { return charged(0); }
  void print(std::string_view) override { pc_.charge_dos_call(); }
  [[noreturn]] void terminate(uint8_t) override { std::terminate(); }
  platform::DosReply open(const char*, uint8_t) override { return {charged(platform::dos_error::kInvalidFunction), true}; }
  platform::DosReply read(uint16_t, void*, uint16_t) override { return {charged(0), false}; }
  platform::DosReply write(uint16_t, const void*, uint16_t) override { return {charged(0), false}; }
  platform::DosReply seek(uint16_t, uint8_t, uint32_t) override { return {charged(0), false}; }
  platform::DosReply close(uint16_t) override { return {charged(0), false}; }
  platform::DosReply input_status(uint16_t) override { return {charged(0), false}; }
  uint8_t console_input_status() override { return static_cast<uint8_t>(charged(0)); }
  platform::DosDate get_date() override {
    pc_.charge_dos_call();
    return pc_.date();
  }
  std::string command_tail() override { return {}; }

 private:
  uint16_t charged(uint16_t v) {
    pc_.charge_dos_call();
    return v;
  }
  platform::VirtualPc& pc_;
};

// A block as the program played it: what PLAY looks at.
struct BLOCK_COPY {
  bool SILENCE = false;
  int32_t SILENCE_UNITS = 0;
  VOC_DATA::BLOCK_KIND KIND{};
  long long LENGTH = 0;
  int RATE = 0;
  VOC_DATA::PACKING PACK{};
  std::vector<uint8_t> SAMPLES;
};

// A machine of the model on which segments play, with its DOS.
struct SEGMENT_MACHINE {
  explicit SEGMENT_MACHINE(const platform::PcModel& model)
      : pc(platform::make_pc(platform::make_discard_sink(), {}, model, platform::SpeakerSound::Threads::kNone)),
        dos(*pc),
        block(std::make_unique<VOC_DATA::VOICE_BLOCK>()) {}
  std::unique_ptr<platform::VirtualPc> pc;
  SEGMENT_DOS dos;
  std::unique_ptr<VOC_DATA::VOICE_BLOCK> block;
};

}  // namespace

struct RENDER::SEGMENT {
  struct OP {
    OP_KIND KIND;
    uint32_t BYTES;  // DOS_BYTES: the bytes; PLAY: the block's place in BLOCKS
  };
  std::vector<OP> OPS;
  std::vector<BLOCK_COPY> BLOCKS;
  VOC_PC::BOUNDARY START;  // as predicted
  // As played:
  platform::EdgeRuns EDGES;
  VOC_PC::BOUNDARY END;
  int64_t STARTED = -1;
  bool FAILED = false;
  bool DONE = false;
};

namespace {

// Plays `s` on `m` from `from`: its edges, end and the first latch into `s`. On the
// thread that calls it, whose DOS and module states it takes for the time.
void PLAY_SEGMENT(SEGMENT_MACHINE& m, RENDER::SEGMENT& s, const VOC_PC::BOUNDARY& from) {
  platform::ScopedDos use(m.dos);
  s.EDGES.clear();
  m.pc->divert_edges(&s.EDGES);
  VOC_PC::RESUME(*m.pc, from);
  for (const RENDER::SEGMENT::OP& op : s.OPS) {
    switch (op.KIND) {
      case DOS_CALL:
        m.pc->charge_dos_call();
        break;
      case DOS_BYTES:
        m.pc->charge_dos_bytes(op.BYTES);
        break;
      case PLAY: {
        const BLOCK_COPY& b = s.BLOCKS[op.BYTES];
        VOC_DATA::VOICE_BLOCK& block = *m.block;
        if (b.SILENCE) {
          block.SET_SILENCE({b.SILENCE_UNITS});
        } else {
          block.SET_VOICE(b.KIND, b.LENGTH, b.RATE, b.PACK);
          std::copy(b.SAMPLES.begin(), b.SAMPLES.end(), block.SAMPLES().begin());
        }
        m.pc->drive([&block](auto& hw) { VOC_PC::PLAY(hw, block); });
        break;
      }
    }
  }
  s.END = VOC_PC::SAVED(*m.pc);
  s.STARTED = m.pc->sound_started_at();
  m.pc->hand_over_diverted();
}

// The module states of the program's thread, kept while a segment plays on it.
struct KEEP_MODULE_STATES {
  KEEP_MODULE_STATES() : sound(PC_SOUND::STATE), time(CLOCK::STATE) {}
  ~KEEP_MODULE_STATES() {
    PC_SOUND::STATE = sound;
    CLOCK::STATE = time;
  }
  PC_SOUND::MODULE_STATE sound;
  CLOCK::MODULE_STATE time;
};

}  // namespace

RENDER* RECORDING() { return recording; }

double SEGMENT_SECONDS(double seconds, int workers) {
  const double each = seconds / (4.0 * (workers > 0 ? workers : 1));
  return each < 0.25 ? 0.25 : each > 4.0 ? 4.0 : each;
}

RENDER::RENDER(platform::VirtualPc& pc, const platform::PcModel& model, OPTIONS options)
    : pc_(pc),
      model_(model),
      options_(options),
      predictor_(platform::make_pc(platform::make_discard_sink(), {}, model, platform::SpeakerSound::Threads::kNone)),
      silence_(std::make_unique<VOC_DATA::VOICE_BLOCK>()),
      current_(std::make_unique<SEGMENT>()),
      real_end_(VOC_PC::SAVED(pc)),
      current_length_(std::min(kFirstSegmentSeconds, options.SEGMENT_SECONDS)) {
  predictor_->divert_edges(&predictor_edges_);
  VOC_PC::RESUME(*predictor_, real_end_);
  predictor_dos_ = std::make_unique<SEGMENT_DOS>(*predictor_);
  current_->START = real_end_;
  pc_.expect_segments();
  for (int i = 0; i < options_.WORKERS; ++i) workers_.emplace_back([this] { work(); });
  pc_.record_timeline(this);
  recording = this;
}

RENDER::~RENDER() {
  if (recording == this) recording = nullptr;
  if (pc_.timeline() == this) pc_.record_timeline(nullptr);
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void RENDER::work() {
  SEGMENT_MACHINE m(model_);
  for (;;) {
    SEGMENT* s;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      s = queue_.front();
      queue_.pop_front();
    }
    try {
      PLAY_SEGMENT(m, *s, s->START);
    } catch (...) {
      s->FAILED = true;  // played again on the program's thread, where it fails as it would
    }
    {
      std::lock_guard lock(mutex_);
      s->DONE = true;
    }
    work_done_.notify_all();
  }
}

void RENDER::op(int kind, uint32_t bytes) {
  current_->OPS.push_back({static_cast<OP_KIND>(kind), bytes});
  take_done(false);
}

void RENDER::dos_call() {
  predictor_->charge_dos_call();
  op(DOS_CALL, 0);
}

void RENDER::dos_bytes(uint32_t bytes) {
  predictor_->charge_dos_bytes(bytes);
  op(DOS_BYTES, bytes);
}

void RENDER::play(const VOC_DATA::VOICE_BLOCK& block) {
  using VOC_DATA::BLOCK_KIND;
  BLOCK_COPY b;
  if (block.KIND() == BLOCK_KIND::SILENCE) {
    b.SILENCE = true;
    b.SILENCE_UNITS = block.SILENCE_TIME().UNITS;
    current_seconds_ += b.SILENCE_UNITS / 4096.0;
    // The silence on the timing pass's machine as it is.
    VOC_DATA::VOICE_BLOCK& silence = *silence_;
    silence.SET_SILENCE(block.SILENCE_TIME());
    platform::ScopedDos use(*predictor_dos_);
    predictor_->drive([&silence](auto& hw) { VOC_PC::PLAY(hw, silence); });
  } else if (block.KIND() == BLOCK_KIND::VOICE_DATA) {
    PC_SOUND::SET_RATE(static_cast<uint16_t>(block.RATE().value()));
    b.KIND = block.KIND();
    b.LENGTH = block.LENGTH();
    b.RATE = static_cast<int>(block.RATE());
    b.PACK = block.PACK();
    b.SAMPLES.assign(block.SAMPLES().begin(), block.SAMPLES().begin() + block.LENGTH());
    current_seconds_ += static_cast<double>(b.LENGTH) / b.RATE;
    // The count of code bytes as HALVE leaves it.
    const long long codes = b.PACK == VOC_DATA::PACKING::UNPACKED ? (b.LENGTH - 1) / 2 : b.LENGTH;
    predictor_->pass_pattern_play(static_cast<uint16_t>(codes), PC_SOUND::STATE.PERIOD, PC_SOUND::STATE.SAVED_PORT);
  } else {
    return;
  }
  predictor_edges_.clear();
  current_->BLOCKS.push_back(std::move(b));
  op(PLAY, static_cast<uint32_t>(current_->BLOCKS.size() - 1));
  if (current_seconds_ >= current_length_) cut();
}

void RENDER::cut() {
  if (current_->OPS.empty()) return;
  SEGMENT* s = current_.get();
  if (!spare_edges_.empty()) {
    s->EDGES = std::move(spare_edges_.back());
    spare_edges_.pop_back();
  } else {
    // Room for a segment's edges at once, taken in only as they come: a buffer that
    // grew to them would take in its pages twice over, copying its edges each time.
    s->EDGES.times.reserve(kSegmentEdges);
  }
  on_way_.push_back(std::move(current_));
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(s);
  }
  work_ready_.notify_one();
  current_ = std::make_unique<SEGMENT>();
  current_->START = VOC_PC::SAVED(*predictor_);
  if (options_.WRONG_PREDICTIONS) current_->START.MACHINE.now += platform::timing::kFine;
  current_seconds_ = 0;
  current_length_ = std::min(2 * current_length_, options_.SEGMENT_SECONDS);
  // No more segments on their way than the threads play and one each to follow.
  while (on_way_.size() > 2 * workers_.size()) take_done(true);
}

void RENDER::take_done(bool wait) {
  while (!on_way_.empty()) {
    {
      SEGMENT& s = *on_way_.front();
      std::unique_lock lock(mutex_);
      if (!s.DONE) {
        if (!wait) return;
        work_done_.wait(lock, [&s] { return s.DONE; });
      }
    }
    // (Off the list first: a failure of the sound leaves it from take().)
    const std::unique_ptr<SEGMENT> s = std::move(on_way_.front());
    on_way_.pop_front();
    take(*s);
    if (wait) return;
  }
}

void RENDER::take(SEGMENT& s) {
  if (s.FAILED || !(s.START == real_end_)) {
    // Played again from where the segment before really ended, on this thread.
    KEEP_MODULE_STATES keep;
    SEGMENT_MACHINE m(model_);
    PLAY_SEGMENT(m, s, real_end_);
  } else {
    ++held_;
  }
  ++taken_;
  real_end_ = s.END;
  pc_.play_edges(s.EDGES, s.END.MACHINE.now, s.STARTED);
  s.EDGES.clear();
  spare_edges_.push_back(std::move(s.EDGES));
}

void RENDER::end() {
  if (ended_) return;
  ended_ = true;
  recording = nullptr;
  cut();
  while (!on_way_.empty()) take_done(true);
  if (options_.TELL) options_.TELL(taken_, held_);
}

}  // namespace SEGMENTS
