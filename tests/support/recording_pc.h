// A recording fake of the hardware interface for tests: a VirtualPc (sound discarded)
// behind a log of every access, with stalls that can be put before any access.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "platform/pc/hardware.h"
#include "platform/pc/virtual_pc.h"
#include "platform/sound/silent_sinks.h"

namespace platform {

class RecordingPc {
 public:
  enum class Kind : uint8_t { kIn, kOut, kDelay, kHold, kRestore, kBiosWord };
  struct Access {
    Kind kind;
    uint16_t where = 0;  // port or BIOS offset
    uint16_t value = 0;  // byte written or read, word read, interrupt flag
    uint64_t time = 0;   // virtual time at the access
    bool operator==(const Access& o) const { return kind == o.kind && where == o.where && value == o.value; }
  };

  explicit RecordingPc(StartTime start = {}) : pc(make_discard_sink(), start) {}

  uint8_t in(uint16_t port) {
    stall();
    const uint64_t t = pc.now();
    const uint8_t v = pc.in(port);
    log.push_back({Kind::kIn, port, v, t});
    return v;
  }
  void out(uint16_t port, uint8_t value) {
    stall();
    log.push_back({Kind::kOut, port, value, pc.now()});
    pc.out(port, value);
  }
  void out_string(uint16_t port, const uint8_t* bytes, int count) {
    for (int i = 0; i < count; ++i) out(port, bytes[i]);
  }
  void io_delay() {
    log.push_back({Kind::kDelay, 0, 0, pc.now()});
    pc.io_delay();
  }
  bool hold_interrupts() {
    const bool was = pc.hold_interrupts();
    log.push_back({Kind::kHold, 0, was, pc.now()});
    return was;
  }
  void restore_interrupts(bool was_on) {
    log.push_back({Kind::kRestore, 0, was_on, pc.now()});
    pc.restore_interrupts(was_on);
  }
  uint16_t bios_word(uint16_t offset) {
    stall();
    const uint64_t t = pc.now();
    const uint16_t v = pc.bios_word(offset);
    log.push_back({Kind::kBiosWord, offset, v, t});
    return v;
  }

  // Before the bus access with this number (0 = the first recorded access that
  // touches a port or BIOS word), `counts` input clocks pass.
  void stall_before(size_t bus_access, uint64_t counts) { stalls_[bus_access] = counts; }

  VirtualPc pc;
  std::vector<Access> log;

 private:
  void stall() {
    if (auto it = stalls_.find(bus_accesses_++); it != stalls_.end()) pc.advance(it->second);
  }
  std::map<size_t, uint64_t> stalls_;
  size_t bus_accesses_ = 0;
};

inline std::ostream& operator<<(std::ostream& os, const RecordingPc::Access& a) {
  static const char* const kNames[] = {"in", "out", "delay", "hold", "restore", "bios"};
  return os << kNames[static_cast<int>(a.kind)] << "(0x" << std::hex << a.where << ", 0x" << a.value << std::dec
            << ")";
}

static_assert(Hardware<RecordingPc>);

}  // namespace platform
