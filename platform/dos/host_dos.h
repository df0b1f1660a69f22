// DOS services over POSIX. Handles are the host's file descriptors; failures are
// classified by their DOS meaning (file not found 2, path not found 3, too many
// open files 4, access denied 5, invalid handle 6).
//
// The command tail is the arguments joined by blanks, as DOS builds it. An argument
// that DOS could not carry as one word (it holds a blank, or is longer than the
// tail's 127 characters) stands in the tail as a short name of DOS's own form,
// `MYTONE~1.VOC`, and function 3Dh opens the real path for that name: a path the
// shell passes as one argument reaches the program as one parameter, whatever its
// length or blanks, as DOS's short names let long names through.
#pragma once

#include <functional>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"

namespace platform {

class HostDos final : public Dos {
 public:
  struct Options {
    std::vector<std::string> args;  // the program's arguments, joined by blanks as the command tail
    DosMachine* machine = nullptr;  // charges the time of each request and keeps the date
    bool keyboard = true;           // false: standard input never reports a waiting key
    uint16_t version = 0x0005;      // DOS 5.0
    // Told the host descriptor of every file that function 3Dh opens, before the
    // handle is returned.
    std::function<void(int fd)> on_open;
    // Told the exit status when the program ends through function 00h or 4Ch.
    std::function<void(uint8_t status)> on_terminate;
    // Standard output's reader may leave (`| head`, a pipe closed): from the first
    // write that finds it gone, handle 1 takes every write without passing it on, as
    // if it had been written (the same time charged), and listing_cut() says so.
    bool reader_may_leave = false;
  };

  HostDos();
  explicit HostDos(Options options);

  uint16_t version() override;
  void print(std::string_view text) override;
  [[noreturn]] void terminate(uint8_t status) override;
  DosReply open(const char* name, uint8_t access) override;
  DosReply read(uint16_t handle, void* buffer, uint16_t count) override;
  DosReply write(uint16_t handle, const void* buffer, uint16_t count) override;
  DosReply seek(uint16_t handle, uint8_t origin, uint32_t distance) override;
  DosReply close(uint16_t handle) override;
  DosReply input_status(uint16_t handle) override;
  uint8_t console_input_status() override;
  DosDate get_date() override;
  std::string command_tail() override;

  // The DOS error code for an errno of open(2), for the name that was opened.
  static uint16_t open_error(int err, const char* name);
  // The DOS error code for an errno of read, write, lseek or close.
  static uint16_t io_error(int err);

  // The longest argument that the command tail carries as it is.
  static constexpr size_t kLongestWord = 127;
  // The path a word of the command tail stands for: the real path for a stand-in,
  // the word itself for any other.
  std::string real_name(std::string_view word) const;
  // The errno of the last request that failed (0 when none has).
  int last_host_error() const { return last_error_; }
  // Standard output's reader left (reader_may_leave).
  bool listing_cut() const { return listing_cut_; }
  // The listing held back (DosMachine::listing_place): what may go out, out; with
  // `before`, what was written before that place, whether or not it may go (the sound
  // failed there, and what came after it is dropped).
  void release_listing();
  void release_listing(uint64_t before);
  // The errno of a held write that failed and that no write has answered with yet.
  int listing_error() const { return held_error_; }

 private:
  void enter();
  DosReply failed(uint16_t code, int err);
  // A write to standard output on a terminal whose text has control bytes: `shown`, the
  // text as shown there (shown_on_terminal), written whole; `count` bytes for DOS.
  DosReply write_shown(const std::string& shown, uint16_t count);
  Options options_;
  // Standard output is a terminal: the text of a write to it is shown with its control
  // bytes visible, as DOS's console showed them as characters of their own.
  bool output_is_terminal_;
  std::string tail_;
  std::map<std::string, std::string, std::less<>> stand_ins_;  // stand-in -> real path
  int last_error_ = 0;
  bool listing_cut_ = false;
  // Writes to standard output held back, in order, with their places; and the errno of
  // a held write that failed, for the next write to standard output to answer with.
  std::deque<std::pair<uint64_t, std::string>> held_;
  int held_error_ = 0;
  // The text to standard output, whole, as write() would (a reader gone cuts the
  // listing); false, with errno set, when it fails.
  bool put_listing(const std::string& text);
  // A write that failed with `err`: a short count for a full disk, else the failure.
  DosReply write_failed(int err);
};

}  // namespace platform
