#include "platform/sound/output_claim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/host/process.h"
#include "platform/sound/sound_sink.h"

namespace platform {
namespace {

// Another program that keeps putting other files in the name's place ends the claim
// after this many tries.
constexpr int kAttempts = 8;

// The name's folder, for a new file beside it.
std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The name a new file has for the moment between its making and its taking the old
// one's (and the old one's, until it is removed): hidden, and the process's own.
std::string passing_name(const std::string& target, int attempt) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return folder + "." + base + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` leads to the file open on `fd`.
bool leads_to(const std::string& path, int fd) {
  struct stat named{}, open{};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && same_file(named, open);
}

}  // namespace

OutputClaim::OutputClaim(std::string path, const std::string& no_pipe) : path_(std::move(path)) {
  // Non-blocking, so that a FIFO without a reader is found at once and waited on here,
  // where a signal is noticed. An existing file is opened as it is; only a file that
  // is not there is created.
  constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  struct stat st{};
  for (int attempt = 0; fd_ < 0; ++attempt) {
    if (attempt == kAttempts) throw SoundError("put in its place again and again by another program");
    fd_ = ::open(path_.c_str(), kFlags);
    if (fd_ < 0 && errno == ENOENT) {
      fd_ = ::open(path_.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
      created_ = fd_ >= 0;
      if (fd_ < 0 && errno == EEXIST) {
        // Either made by someone else meanwhile, or a symbolic link to nothing.
        struct stat link{};
        char to[PATH_MAX];
        const ssize_t n = ::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? ::readlink(path_.c_str(), to, sizeof to) : -1;
        if (n > 0 && ::stat(path_.c_str(), &st) != 0) {
          throw SoundError("a symbolic link to " + std::string(to, static_cast<size_t>(n)) + ", which is not there");
        }
        continue;
      }
    }
    if (fd_ < 0 && errno == ENXIO && ::stat(path_.c_str(), &st) == 0) {
      if (S_ISSOCK(st.st_mode)) throw SoundError("a socket, not a file");
      if (S_ISFIFO(st.st_mode)) {
        if (!no_pipe.empty()) throw SoundError(no_pipe);
        // A FIFO with no reader yet: its reader is waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        poll_signals();
        --attempt;
        continue;
      }
      errno = ENXIO;
    }
    if (fd_ < 0) throw SoundError(std::strerror(errno));
    if (::fstat(fd_, &st) != 0) {
      const int err = errno;
      give_up();
      throw SoundError(std::strerror(err));
    }
    regular_ = S_ISREG(st.st_mode);
    pipe_ = S_ISFIFO(st.st_mode);
    if (!regular_ && !S_ISCHR(st.st_mode) && !pipe_) {
      give_up();
      throw SoundError("neither a file, a device nor a pipe");
    }
    if (pipe_ && !no_pipe.empty()) {
      give_up();
      throw SoundError(no_pipe);
    }
    if (!regular_) break;
    // Held until the file is closed: another run writing the same file at once would
    // leave a mixture of both. The one that finds the file locked leaves it as it is,
    // even one it has just created (the other has it now). A file system without
    // locks does not stop the render.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      created_ = false;
      give_up();
      throw SoundError("in use by another run");
    }
    // A run that has just put its new file in this one's place has let this one go:
    // the name leads elsewhere now, and is claimed again.
    if (!leads_to(path_, fd_)) {
      ::close(fd_);
      fd_ = -1;
      created_ = false;
    }
  }
  const int fl = ::fcntl(fd_, F_GETFL);
  if (fl >= 0) ::fcntl(fd_, F_SETFL, fl & ~O_NONBLOCK);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  old_ = st;
  if (!regular_) return;
  // A file that was there is replaced, not emptied, unless other names lead to it
  // (they would keep the old sound).
  in_place_ = created_ || st.st_nlink > 1;
  target_ = path_;
  struct stat link{};
  if (::lstat(path_.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // The file that the link leads to is the one written, replaced or removed; the
    // link is left as it is.
    char* real = ::realpath(path_.c_str(), nullptr);
    if (real) target_ = real;
    else in_place_ = true;
    std::free(real);
  }
}

OutputClaim::~OutputClaim() { close_fds(); }

bool OutputClaim::begin() {
  if (begun_) return true;
  begun_ = true;
  if (!regular_) return true;
  if (!in_place_) {
    if (make_new_file()) return true;
    // A folder that takes no new file, a file of another user's: written in place.
    if (errno != EACCES && errno != EPERM) return false;
    in_place_ = true;
  }
  // Emptied first, so that nothing of what was there is left past what the header
  // counts, or read as a stream's continuation, even if the process is killed. One
  // that is empty already is left as it is: on ext4 a file truncated to nothing is
  // written out to the disk when it is closed (some 0.3 to 0.5 ms for a minute of
  // sound, and its writes started then), as for a file that replaces another.
  struct stat st{};
  if (::fstat(fd_, &st) == 0 && st.st_size == 0) return true;
  return ::ftruncate(fd_, 0) == 0;
}

bool OutputClaim::make_new_file() {
  // Unnamed until it takes the old file's name, where the file system can, so that
  // a process killed before leaves nothing behind; else under a passing name.
  int fd = ::open(folder_of(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  for (int attempt = 0; fd < 0 && errno != EACCES && errno != EPERM && errno != ENOSPC && errno != EDQUOT &&
                        attempt < kAttempts;
       ++attempt) {
    new_name_ = passing_name(target_, attempt);
    fd = ::open(new_name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  }
  if (fd < 0) {
    new_name_.clear();
    return false;
  }
  // The old file's owner and permissions; a file that would belong to someone else
  // is not made.
  struct stat now{};
  bool kept = ::fstat(fd, &now) == 0;
  if (kept && (now.st_uid != old_.st_uid || now.st_gid != old_.st_gid)) {
    kept = ::fchown(fd, old_.st_uid, old_.st_gid) == 0;
  }
  kept = kept && ::fchmod(fd, old_.st_mode & 07777) == 0;
  if (!kept) {
    const int err = errno;
    if (!new_name_.empty()) ::unlink(new_name_.c_str());
    new_name_.clear();
    ::close(fd);
    errno = err;
    return false;
  }
  (void)::flock(fd, LOCK_EX | LOCK_NB);  // no one else knows of it yet
  old_fd_ = fd_;
  fd_ = fd;
  return true;
}

bool OutputClaim::replace() {
  if (!regular_ || in_place_ || replaced_) return true;
  if (new_name_.empty()) {
    // The unnamed file is given its passing name: through /proc, or as a process that
    // may look up any file.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; new_name_.empty() && attempt < kAttempts; ++attempt) {
      const std::string name = passing_name(target_, attempt);
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          ::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) {
        new_name_ = name;
      } else if (errno != EEXIST) {
        return false;
      }
    }
    if (new_name_.empty()) return false;
  }
  // The old file is still the one the name leads to: a file that another program has
  // put there meanwhile is not replaced.
  struct stat there{};
  if (::stat(target_.c_str(), &there) != 0 || !same_file(there, old_)) {
    const int err = errno;
    ::unlink(new_name_.c_str());
    new_name_.clear();
    errno = err != 0 ? err : EEXIST;
    fate_.kind = OutputFate::kTaken;
    return false;
  }
  if (!take_name()) {
    const int err = errno;
    ::unlink(new_name_.c_str());
    new_name_.clear();
    errno = err;
    return false;
  }
  new_name_.clear();
  replaced_ = true;
  ::close(old_fd_);
  old_fd_ = -1;
  return true;
}

bool OutputClaim::take_name() {
  // The two files change names, and the old one, under the passing name now, is
  // removed. On ext4 a rename over a file first starts writing the new one out to the
  // disk, and the old one's removal then waits for its own writes: a file replaced
  // that way took 0.1 to 0.2 ms more. Where the file system cannot exchange names,
  // the new file is renamed over the old one.
  if (::renameat2(AT_FDCWD, new_name_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    return ::rename(new_name_.c_str(), target_.c_str()) == 0;
  }
  // A file that another program put in the old one's place in the meantime gets its
  // name back, and is left as it is (where it cannot, it stays under the passing name).
  struct stat was{};
  if (::lstat(new_name_.c_str(), &was) == 0 && !same_file(was, old_)) {
    if (::renameat2(AT_FDCWD, new_name_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) return true;
    fate_.kind = OutputFate::kTaken;
    errno = EEXIST;
    return false;
  }
  ::unlink(new_name_.c_str());
  return true;
}

bool OutputClaim::at_name() const { return leads_to(path_, fd_); }

bool OutputClaim::close() {
  // A file that is no longer there under its name (its folder removed or renamed,
  // say) was not written where it was asked for.
  if (regular_ && !at_name()) {
    lost_ = true;
    fate_ = whereabouts();
    close_fds();
    errno = 0;
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  const bool closed = ::close(fd) == 0;
  const int err = errno;
  close_fds();
  if (closed) return true;
  // (The name led to it a moment ago.)
  if (regular_) {
    ::unlink(target_.c_str());
    fate_.kind = OutputFate::kRemoved;
  }
  errno = err;
  return false;
}

OutputFate OutputClaim::whereabouts() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0 || st.st_nlink == 0) return {OutputFate::kGone, {}};
  // The name the file has now, as the system knows it.
  char now[PATH_MAX];
  const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd_)).c_str(), now, sizeof now - 1);
  return {OutputFate::kMoved, n > 0 ? std::string(now, static_cast<size_t>(n)) : std::string()};
}

void OutputClaim::give_up() {
  if (regular_ && fd_ >= 0) {
    // Only the file that this run made, if the name still leads to it; while it is
    // still open, and so locked, so that no other run has taken it over.
    if (!begun_) {
      if (created_ && at_name()) ::unlink(target_.c_str());
    } else if (!in_place_ && !replaced_) {
      if (fate_.kind == OutputFate::kNothing) fate_.kind = OutputFate::kKept;
    } else if (!at_name()) {
      fate_ = whereabouts();
    } else {
      ::unlink(target_.c_str());
      fate_.kind = OutputFate::kRemoved;
    }
    if (!new_name_.empty()) ::unlink(new_name_.c_str());
    new_name_.clear();
  }
  close_fds();
}

void OutputClaim::close_fds() {
  if (fd_ >= 0) ::close(fd_);
  if (old_fd_ >= 0) ::close(old_fd_);
  fd_ = old_fd_ = -1;
}

}  // namespace platform
