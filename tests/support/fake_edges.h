// The speaker's edges as a machine would hand them over, for tests of the sound chain
// without a machine: edges added one by one, handed over whole in a buffer of their own.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/sound/edge_buffer.h"

namespace platform::test {

class FakeEdges final : public EdgeSource {
 public:
  // The next edge, at `at` (no earlier than the last, nor than the last hand-over).
  void edge(int64_t at) { times_.push_back(static_cast<uint32_t>(at - base_)); }
  void hand_over(EdgeBuffer& into, int64_t from) override {
    EdgeBuffer buffer;
    buffer.at = std::make_unique<uint32_t[]>(times_.size() + 1);  // (and the entry past the room)
    if (!times_.empty()) std::memcpy(buffer.at.get(), times_.data(), times_.size() * sizeof(uint32_t));
    buffer.room = buffer.count = times_.size();
    buffer.base = base_;
    into = std::move(buffer);
    times_.clear();
    base_ = from;
  }

 private:
  std::vector<uint32_t> times_;
  int64_t base_ = 0;
};

}  // namespace platform::test
