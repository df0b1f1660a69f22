#include "platform/dos/host_dos.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "platform/host/process.h"
#include "platform/host/terminal.h"

namespace platform {

namespace {

// The characters of a short name besides letters and digits.
bool short_name_char(unsigned char c) {
  return std::isalnum(c) || std::strchr("_-$!#%&'()@^`{}", c) != nullptr;
}

// Up to `most` characters of `part` that a short name may hold, in upper case.
std::string short_part(std::string_view part, size_t most) {
  std::string out;
  for (const unsigned char c : part) {
    if (out.size() == most) break;
    if (c < 0x80 && short_name_char(c)) out += static_cast<char>(std::toupper(c));
  }
  return out;
}

// The stand-in for the n-th argument `path`, in the form of a DOS short name: at most
// six characters of the last name's stem, ~n, and at most three of its extension
// (`my tone.voc` -> `MYTONE~1.VOC`). It holds no blank, and n keeps the stand-ins
// of one command line apart.
std::string stand_in(std::string_view path, size_t n) {
  std::string_view name = path.substr(path.find_last_of('/') == std::string_view::npos ? 0 : path.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  // A dot in first place starts no extension: `.profile` as argument 1 has the whole name as stem,
  // loses its dot in short_part and becomes `PROFIL~1`.
  const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
  std::string out = short_part(stem, 6) + "~" + std::to_string(n);
  const std::string e = short_part(ext, 3);
  if (!e.empty()) out += "." + e;
  return out;
}

}  // namespace

HostDos::HostDos() : HostDos(Options{}) {}
// Whether descriptor 1 is a terminal is asked once, here; redirecting it later does not change how
// text is shown.
HostDos::HostDos(Options options) : options_(std::move(options)), output_is_terminal_(::isatty(1) == 1) {
  for (size_t i = 0; i < options_.args.size(); ++i) {
    const std::string& arg = options_.args[i];
    if (i) tail_ += ' ';
    if (arg.find(' ') == std::string::npos && arg.size() <= kLongestWord) {
      tail_ += arg;
      continue;
    }
    const std::string word = stand_in(arg, i + 1);
    stand_ins_[word] = arg;
    tail_ += word;
  }
}

std::string HostDos::real_name(std::string_view word) const {
  // The match is exact, letter case included.
  const auto it = stand_ins_.find(word);
  return it == stand_ins_.end() ? std::string(word) : it->second;
}

DosReply HostDos::failed(uint16_t code, int err) {
  last_error_ = err;
  return {code, true};
}

// Every request costs virtual time and is a point where a pending signal is noticed.
void HostDos::enter() {
  if (options_.machine) options_.machine->charge_dos_call();
  poll_signals();
}

uint16_t HostDos::version() {
  enter();
  return options_.version;
}

void HostDos::print(std::string_view text) {
  enter();
  text = text.substr(0, text.find('$'));
  // Tested after enter(), so a discarded print still costs its time.
  if (listing_cut_) return;
  while (!text.empty()) {
    ssize_t n = ::write(1, text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      poll_signals();
      continue;
    }
    // This request has no reply to carry an error in, so a failed write just ends the text.
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void HostDos::terminate(uint8_t status) {
  // The callback has to come first, because exit_program does not return.
  if (options_.on_terminate) options_.on_terminate(status);
  exit_program(status);
}

uint16_t HostDos::open_error(int err, const char* name) {
  switch (err) {
    case ENOENT: {
      // Missing file or missing directory on the way to it.
      std::string dir(name);
      auto slash = dir.find_last_of('/');
      if (slash == std::string::npos) return dos_error::kFileNotFound;
      // For a name directly under the root, such as `/x.voc`, the slash itself is kept; an empty
      // path would fail stat() and wrongly give 3.
      dir.resize(slash == 0 ? 1 : slash);
      struct stat st{};
      if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dos_error::kFileNotFound;
      return dos_error::kPathNotFound;
    }
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
      return dos_error::kAccessDenied;
    case EINVAL:
      return dos_error::kInvalidAccessCode;
    default:
      return dos_error::kGeneralFailure;
  }
}

uint16_t HostDos::io_error(int err) {
  switch (err) {
    // POSIX also gives EBADF for a write to a descriptor opened read-only, so that case comes back
    // as 6 and not as 5.
    case EBADF:
      return dos_error::kInvalidHandle;
    case EACCES:
    case EPERM:
    case EISDIR:
      return dos_error::kAccessDenied;
    case ESPIPE:
    case EINVAL:
      return dos_error::kInvalidFunction;
    default:
      return dos_error::kGeneralFailure;
  }
}

DosReply HostDos::open(const char* dos_name, uint8_t access) {
  enter();
  int flags;
  // The low three bits choose the mode and the higher ones are ignored: 42h opens for reading and
  // writing, while 3 to 7 are refused.
  switch (access & 0x07) {
    case 0: flags = O_RDONLY; break;
    case 1: flags = O_WRONLY; break;
    case 2: flags = O_RDWR; break;
    default: return failed(dos_error::kInvalidAccessCode, EINVAL);
  }
  // A stand-in of the command tail opens the path it stands for.
  const auto stood_for = stand_ins_.find(std::string_view(dos_name));
  const char* name = stood_for == stand_ins_.end() ? dos_name : stood_for->second.c_str();
  // Non-blocking open so that a FIFO without a writer cannot hang the program.
  int fd;
  do {
    fd = ::open(name, flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(open_error(errno, name), errno);
  struct stat st{};
  // POSIX lets a directory be opened for reading, so it is turned away here as access denied. A
  // descriptor above FFFFh would be cut short in the 16-bit handle and name another file, so it
  // counts as too many open files.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || fd > 0xFFFF) {
    int err = fd > 0xFFFF ? EMFILE : EISDIR;
    ::close(fd);
    return failed(open_error(err, name), err);
  }
  int fl = ::fcntl(fd, F_GETFL);
  // Non-blocking mode was wanted for the open alone; later reads and writes should wait for data
  // or room.
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  if (options_.on_open) options_.on_open(fd);
  return {static_cast<uint16_t>(fd), false};
}

namespace {
// One read or write request. A call interrupted by a signal is made again once the
// signal has been looked at; a descriptor left non-blocking by another program is
// waited on. Returns the count, or -1 with errno set.
template <class Call>
ssize_t one_request(int fd, short waiting_for, Call call) {
  for (;;) {
    ssize_t n = call();
    if (n >= 0) return n;
    if (errno == EINTR) {
      poll_signals();
    } else if (errno == EAGAIN) {
      pollfd p{fd, waiting_for, 0};
      ::poll(&p, 1, -1);
    } else {
      return -1;
    }
  }
}
}  // namespace

DosReply HostDos::read(uint16_t handle, void* buffer, uint16_t count) {
  enter();
  ssize_t n = one_request(handle, POLLIN, [&] { return ::read(handle, buffer, count); });
  if (n > 0 && options_.machine) options_.machine->charge_dos_bytes(static_cast<uint32_t>(n));
  // Zero bytes is the end of the file, a success without carry. A short count is passed on as it
  // is, and n cannot exceed the 16-bit `count`.
  if (n >= 0) return {static_cast<uint16_t>(n), false};
  return failed(io_error(errno), errno);
}

DosReply HostDos::write(uint16_t handle, const void* buffer, uint16_t count) {
  enter();
  // Held back while the sound before it may still fail (DosMachine::listing_place).
  if (handle == 1 && options_.machine && !listing_cut_) {
    // Entered when the machine names a place for this write, or when older text still waits, since
    // new text must not overtake it.
    if (const std::optional<uint64_t> place = options_.machine->listing_place(); place || !held_.empty()) {
      release_listing();
      // An earlier queued write was already answered as a success, so this one reports its failure
      // instead. The exchange clears the error so that it is reported once, and this request's own
      // text is not written.
      if (held_error_ != 0) return write_failed(std::exchange(held_error_, 0));
      if (!listing_cut_ && (!held_.empty() || (place && !options_.machine->listing_may_go(*place)))) {
        std::string text(static_cast<const char*>(buffer), count);
        // Converted before queueing, because put_listing sends the bytes as they stand.
        if (output_is_terminal_) text = shown_on_terminal(text);
        const uint64_t at = place.value_or(0);
        // Places in the queue never decrease, which lets both release functions look at the front
        // alone. A write without a place behind one at 500 is stored at 500.
        held_.emplace_back(held_.empty() ? at : std::max(at, held_.back().first), std::move(text));
        // Charged now, by the program's own byte count; put_listing charges nothing when the text
        // goes out later.
        options_.machine->charge_dos_bytes(count);
        return {count, false};
      }
    }
  }
  if (handle == 1 && output_is_terminal_) {
    const std::string_view text(static_cast<const char*>(buffer), count);
    const std::string shown = shown_on_terminal(text);
    // An equal length is taken to mean that nothing was changed, and the plain path below serves
    // the write.
    if (shown.size() != text.size()) return write_shown(shown, count);
  }
  const bool listing = handle == 1 && options_.reader_may_leave;
  // After the reader has left, no host call is made, but the full count is still charged and
  // returned.
  ssize_t n = listing && listing_cut_ ? count : one_request(handle, POLLOUT, [&] { return ::write(handle, buffer, count); });
  // EPIPE arrives here only where SIGPIPE does not end the process first.
  if (n < 0 && listing && errno == EPIPE) {
    listing_cut_ = true;
    n = count;
  }
  if (n > 0 && options_.machine) options_.machine->charge_dos_bytes(static_cast<uint32_t>(n));
  if (n >= 0) return {static_cast<uint16_t>(n), false};
  return write_failed(errno);
}

DosReply HostDos::write_failed(int err) {
  // The error may come from a queued write made much earlier, so errno is set again to match it.
  errno = err;
  // A full disk is a short count for DOS, not a failure.
  if (err == ENOSPC || err == EFBIG || err == EDQUOT) {
    last_error_ = err;
    return {0, false};
  }
  return failed(io_error(err), err);
}

// Loops until all is out, because the program was already told its full count and a short one
// could no longer be reported. A departed reader counts as success, with listing_cut_ set.
bool HostDos::put_listing(const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = one_request(1, POLLOUT, [&] { return ::write(1, text.data() + done, text.size() - done); });
    if (n < 0 && errno == EPIPE && options_.reader_may_leave) {
      listing_cut_ = true;
      return true;
    }
    // A write that takes nothing sets no errno; ENOSPC makes write_failed answer it as a count of
    // 0.
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void HostDos::release_listing() {
  // The queue is filled only when a machine is present, so testing for an empty queue first also
  // guards the pointer.
  while (!held_.empty() && !listing_cut_ && options_.machine->listing_may_go(held_.front().first)) {
    const std::string text = std::move(held_.front().second);
    held_.pop_front();
    if (!put_listing(text)) {
      held_error_ = errno;
      break;
    }
  }
  // Text behind a failure or a cut is dropped, so the listing never continues past a gap.
  if (listing_cut_ || held_error_ != 0) held_.clear();
}

void HostDos::release_listing(uint64_t before) {
  // The bound is strict and the machine is not asked: with places 100, 200 and 300 and `before`
  // 200, the first goes out and the other two are dropped.
  while (!held_.empty() && !listing_cut_ && held_error_ == 0 && held_.front().first < before) {
    const std::string text = std::move(held_.front().second);
    held_.pop_front();
    if (!put_listing(text)) held_error_ = errno;
  }
  held_.clear();
}

DosReply HostDos::write_shown(const std::string& shown, uint16_t count) {
  for (size_t done = 0; done < shown.size();) {
    const ssize_t n = one_request(1, POLLOUT, [&] { return ::write(1, shown.data() + done, shown.size() - done); });
    if (n < 0) return failed(io_error(errno), errno);
    if (n == 0) return {0, false};
    if (options_.machine) options_.machine->charge_dos_bytes(static_cast<uint32_t>(n));
    done += static_cast<size_t>(n);
  }
  // The reply counts the program's bytes, not the longer shown text: 3 bytes shown as 5 still give
  // AX = 3.
  return {count, false};
}

DosReply HostDos::seek(uint16_t handle, uint8_t origin, uint32_t distance) {
  enter();
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return failed(dos_error::kInvalidFunction, EINVAL);
  // The distance is read as signed, so FFFFFFFFh with origin 1 steps back one byte.
  off_t pos = ::lseek(handle, static_cast<off_t>(static_cast<int32_t>(distance)), whence);
  if (pos < 0) return failed(io_error(errno), errno);
  // A position of 12345h returns 2345h; the high word is not reported.
  return {static_cast<uint16_t>(pos & 0xFFFF), false};
}

DosReply HostDos::close(uint16_t handle) {
  enter();
  // On Linux an interrupted close has already freed the descriptor, so EINTR counts as closed; a
  // second try could hit a descriptor reused since.
  if (::close(handle) != 0 && errno != EINTR) return failed(io_error(errno), errno);
  return {0, false};
}

DosReply HostDos::input_status(uint16_t handle) {
  enter();
  if (handle == 0 && !options_.keyboard) return {0x00, false};
  struct stat st{};
  if (::fstat(handle, &st) != 0) return failed(io_error(errno), errno);
  bool ready = false;
  if (S_ISREG(st.st_mode)) {
    // A file is ready until its end.
    off_t pos = ::lseek(handle, 0, SEEK_CUR);
    ready = pos >= 0 && pos < st.st_size;
  } else {
    // Terminals, pipes, FIFOs and sockets: bytes waiting, none consumed.
    int waiting = 0;
    // A pipe at its end has no bytes waiting and so reports not ready, as does a device that
    // refuses FIONREAD.
    ready = ::ioctl(handle, FIONREAD, &waiting) == 0 && waiting > 0;
  }
  return {static_cast<uint16_t>(ready ? 0xFF : 0x00), false};
}

uint8_t HostDos::console_input_status() {
  DosReply r = input_status(0);
  // A failed status request counts as no key waiting.
  return !r.carry && (r.ax & 0xFF) ? 0xFF : 0x00;
}

DosDate HostDos::get_date() {
  enter();
  if (options_.machine) return options_.machine->date();
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  // The C library counts years from 1900 and months from 0; its weekday already starts at Sunday =
  // 0, as DosDate does.
  return {static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
          static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_wday)};
}

std::string HostDos::command_tail() { return tail_; }

}  // namespace platform
