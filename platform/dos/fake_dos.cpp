/*
 * Plays DOS from memory: named byte vectors act as files, and a table of open handles holds each
 * one's name and position. Requests are logged in `calls`, and those that can fail pass through
 * scripted() first, where a planned failure or the test's script may answer in place of the normal
 * service. Handles refer to files by name, so two handles on one name share the bytes but not the
 * position.
 */
#include "platform/dos/fake_dos.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace platform {

FakeDos::FakeDos() = default;

void FakeDos::add_file(const std::string& name, std::vector<uint8_t> bytes) { files_[name] = std::move(bytes); }

// Throws std::out_of_range for a handle that is not open, as position() does; closed files can no
// longer be looked at this way.
const std::vector<uint8_t>& FakeDos::contents(uint16_t handle) const { return files_.at(open_.at(handle).name); }

uint32_t FakeDos::position(uint16_t handle) const { return open_.at(handle).pos; }

bool FakeDos::handle_open(uint16_t handle) const { return open_.count(handle) != 0; }

// Holds one pending failure per function: a second call before the request comes replaces the
// code.
void FakeDos::fail_next(uint8_t function, uint16_t code) { fail_next_[function] = code; }

void FakeDos::short_next_read(uint16_t count) { short_read_ = count; }

std::vector<FakeDos::Call> FakeDos::calls_of(uint8_t function) const {
  std::vector<Call> out;
  for (const auto& c : calls)
    if (c.function == function) out.push_back(c);
  return out;
}

// Logs the request before deciding, so failed requests are counted too. A planned failure wins
// over the script, which is not consulted for that request; an empty result means the fake serves
// it normally.
std::optional<DosReply> FakeDos::scripted(const Call& c) {
  calls.push_back(c);
  if (auto it = fail_next_.find(c.function); it != fail_next_.end()) {
    DosReply r{it->second, true};
    fail_next_.erase(it);
    return r;
  }
  if (script) return script(c);
  return std::nullopt;
}

uint16_t FakeDos::version() {
  calls.push_back({dos_fn::kVersion});
  return dos_version;
}

void FakeDos::print(std::string_view text) {
  calls.push_back({dos_fn::kPrint});
  // Without a '$', find gives npos and the whole text is kept.
  printed.append(text.substr(0, text.find('$')));
}

void FakeDos::terminate(uint8_t status) {
  calls.push_back({dos_fn::kExit, 0, status});
  // Leaves by exception, since a [[noreturn]] function may not return to its caller.
  throw Halted{status};
}

DosReply FakeDos::open(const char* name, uint8_t access) {
  Call c{dos_fn::kOpen, 0, 0, access, name};
  // A scripted reply skips the bookkeeping: no handle is registered and free_handles stays as it
  // was.
  if (auto r = scripted(c)) return *r;
  if (access != 0) return {dos_error::kInvalidAccessCode, true};
  if (!files_.count(name)) return {dos_error::kFileNotFound, true};
  if (free_handles <= 0) return {dos_error::kTooManyOpenFiles, true};
  --free_handles;
  // Numbers are not reused after a close, so a stale handle is reported as invalid instead of
  // reaching a newer file.
  uint16_t h = next_handle_++;
  open_[h] = {name, 0};
  return {h, false};
}

DosReply FakeDos::read(uint16_t handle, void* buffer, uint16_t count) {
  Call c{dos_fn::kRead, handle, count};
  auto r = scripted(c);
  // A reply without carry is kept as a cap on the count and applied further down.
  if (r && r->carry) return *r;
  // Standard input is always at its end here; this return also leaves a pending short read for a
  // later request.
  if (handle == 0) return {0, false};
  auto it = open_.find(handle);
  if (it == open_.end()) return {dos_error::kInvalidHandle, true};
  const auto& bytes = files_[it->second.name];
  uint32_t pos = it->second.pos;
  uint32_t avail = pos < bytes.size() ? static_cast<uint32_t>(bytes.size() - pos) : 0;
  uint32_t n = std::min<uint32_t>(count, avail);
  if (r) n = std::min<uint32_t>(n, r->ax);
  // The smallest limit wins: asked for 100 with 40 bytes left and a short read of 10, the request
  // delivers 10 and moves the position by 10.
  if (short_read_) {
    n = std::min<uint32_t>(n, *short_read_);
    short_read_.reset();
  }
  if (n) std::memcpy(buffer, bytes.data() + pos, n);
  it->second.pos += n;
  return {static_cast<uint16_t>(n), false};
}

DosReply FakeDos::write(uint16_t handle, const void* buffer, uint16_t count) {
  Call c{dos_fn::kWrite, handle, count};
  auto r = scripted(c);
  if (r && r->carry) return *r;
  uint16_t n = r ? std::min(count, r->ax) : count;
  if (handle == 1) {
    output.append(static_cast<const char*>(buffer), n);
    return {n, false};
  }
  auto it = open_.find(handle);
  if (it == open_.end()) return {dos_error::kInvalidHandle, true};
  auto& bytes = files_[it->second.name];
  // Grows the file only when the write passes its end; a gap left by seeking beyond the end is
  // filled with zeros.
  if (bytes.size() < it->second.pos + n) bytes.resize(it->second.pos + n);
  std::memcpy(bytes.data() + it->second.pos, buffer, n);
  it->second.pos += n;
  return {n, false};
}

DosReply FakeDos::seek(uint16_t handle, uint8_t origin, uint32_t distance) {
  Call c{dos_fn::kSeek, handle, distance, origin};
  if (auto r = scripted(c)) return *r;
  auto it = open_.find(handle);
  if (it == open_.end()) return {dos_error::kInvalidHandle, true};
  uint32_t base = origin == 0 ? 0 : origin == 1 ? it->second.pos : static_cast<uint32_t>(files_[it->second.name].size());
  if (origin > 2) return {dos_error::kInvalidFunction, true};
  // Unsigned wrap-around makes backward moves work: a distance of 0xFFFFFFFF from position 10
  // gives 9.
  it->second.pos = base + distance;
  return {static_cast<uint16_t>(it->second.pos & 0xFFFF), false};
}

DosReply FakeDos::close(uint16_t handle) {
  Call c{dos_fn::kClose, handle};
  if (auto r = scripted(c)) return *r;
  if (!open_.erase(handle)) return {dos_error::kInvalidHandle, true};
  // Gives back the slot that open() took; a failed or scripted close does not reach this.
  ++free_handles;
  return {0, false};
}

DosReply FakeDos::input_status(uint16_t handle) {
  // The 6 is the subfunction number, logged in the count field.
  Call c{dos_fn::kIoctl, handle, 6};
  if (auto r = scripted(c)) return *r;
  return {static_cast<uint16_t>(key_waiting ? 0xFF : 0x00), false};
}

uint8_t FakeDos::console_input_status() {
  // Logged directly, without scripted(), so neither fail_next nor the script affects this answer.
  calls.push_back({dos_fn::kConsoleStatus});
  return key_waiting ? 0xFF : 0x00;
}

DosDate FakeDos::get_date() {
  calls.push_back({dos_fn::kGetDate});
  return date;
}

std::string FakeDos::command_tail() { return tail; }

}  // namespace platform
