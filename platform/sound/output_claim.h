// The claim of a run on the name of its sound file: the file opened and locked, the
// new file that takes the old one's place, the check that the name still leads to
// what was written, and the removal of what the run leaves unfinished.
//
// What the name may lead to:
//   a regular file  locked (an exclusive flock, held until it is closed), and sought
//                   back to. A file that was there is not emptied: the new sound goes
//                   into a new file in the same folder, which takes the old one's
//                   name once it begins validly (replace(): the two exchange names,
//                   and the old one is removed), so that whenever the
//                   process ends, killed or not, the name holds the old file whole or
//                   the new one. Where that cannot be (the folder takes no new file,
//                   the file has other names, or belongs to another user) it is
//                   emptied and written in place, as one that this run created is.
//   a device        (/dev/null, say) written as it comes, never sought.
//   a FIFO or pipe  the same; its reader is waited for (Ctrl-C still ends the wait),
//                   where the format can be written so.
// Anything else (a folder, a socket, a symbolic link to nothing) is refused.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace platform {

// What became of the output when the run failed: the program words it.
struct OutputFate {
  enum Kind {
    kNothing,    // a device or a pipe, or a file not begun: nothing to say
    kKept,       // the file that was there is left as it was (not replaced yet)
    kRemoved,    // the incomplete file is removed
    kTaken,      // another program put a file of its own in the old one's place
    kGone,       // removed while it was written (its folder with it, say)
    kMoved,      // moved while it was written (its folder renamed, say): `now`
  } kind = kNothing;
  std::string now;  // kMoved: the name it has now, where the system can say
};

class OutputClaim {
 public:
  // Opens and locks `path`, creating it when it does not exist. Throws SoundError,
  // whose text is the reason in words, when it cannot be had; `no_pipe`, when not
  // empty, is the reason for a FIFO or a pipe, refused then at once.
  explicit OutputClaim(std::string path, const std::string& no_pipe = {});
  ~OutputClaim();
  OutputClaim(const OutputClaim&) = delete;
  OutputClaim& operator=(const OutputClaim&) = delete;

  const std::string& path() const { return path_; }
  // Only a regular file is sought back to (its header rewritten).
  bool regular() const { return regular_; }
  // A FIFO or a pipe: not even sought to where it stands.
  bool pipe() const { return pipe_; }
  // The file claimed is the one with this device and inode (until it is replaced).
  bool is_file(dev_t device, ino_t inode) const { return device == device_ && inode == inode_; }
  // Where the sound is written: the file claimed, or after begin() the new one.
  int fd() const { return fd_; }

  // The new sound begins: a regular file is emptied, or a new file is made beside it
  // that replace() puts in its place. False (errno set) when that fails.
  [[nodiscard]] bool begin();
  // The new file begins validly: it takes the name (once; nothing to do where the
  // file is written in place). False (errno set) when it cannot.
  [[nodiscard]] bool replace();
  // The sound is complete: checks that the name still leads to the file written, and
  // closes it. False when either fails (errno set, and the words in fate()).
  [[nodiscard]] bool close();
  // Gives the sound up: closes the file, removing what this run made of it. An old
  // file that has not been replaced yet is left as it was; one that was never begun,
  // too. fate() says what became of it.
  void give_up();

  // What became of the file when the run failed.
  const OutputFate& fate() const { return fate_; }
  // The name no longer led to the file written when it was closed: the sound is
  // complete (kMoved) or gone (kGone).
  bool lost() const { return lost_; }

 private:
  bool make_new_file();
  // The new file, under its passing name, takes the old one's; false (errno set) when
  // it cannot.
  bool take_name();
  bool at_name() const;
  void close_fds();
  // What the file written has become, when the name no longer leads to it.
  OutputFate whereabouts() const;

  std::string path_;
  std::string target_;  // the regular file the name leads to, its links followed
  int fd_ = -1;
  int old_fd_ = -1;  // the old file, held locked until the new one has its name
  std::string new_name_;  // the new file's passing name until it takes the old one's
  bool created_ = false;  // the name led to nothing: this run made the file
  bool regular_ = false;
  bool pipe_ = false;
  bool in_place_ = true;
  bool begun_ = false;
  bool replaced_ = false;
  bool lost_ = false;
  struct stat old_{};
  dev_t device_ = 0;
  ino_t inode_ = 0;
  OutputFate fate_;
};

}  // namespace platform
