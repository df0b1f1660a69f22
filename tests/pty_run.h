// Runs a program on a new pseudo-terminal as its controlling terminal, and reads
// what it writes there.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace pty_test {

struct PtyRun {
  int master = -1, slave = -1;
  pid_t pid = -1;
  std::string output;
  termios before{}, after{};
  int status = 0;

  explicit PtyRun(std::vector<std::string> argv, const std::string& dir = "") {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    tcgetattr(slave, &before);
    pid = fork();
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      close(master);
      close(slave);
      if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  // Reads until `text` has appeared (false after `seconds`).
  bool wait_for(const std::string& text, int seconds = 10) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (output.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return false;
        output.append(buf, static_cast<size_t>(n));
      }
    }
    return true;
  }
  // Reads what the program writes for a short while.
  void drain() {
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 20) > 0) {
      char buf[4096];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return;
      output.append(buf, static_cast<size_t>(n));
    }
  }
  // Waits for the end (draining, so the program never blocks on a full terminal).
  bool finish(int seconds = 20) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
      }
      drain();
    }
    drain();
    tcgetattr(slave, &after);
    return true;
  }
  // The next byte waiting on the terminal for the next reader, or -1.
  int next_waiting_byte() {
    termios raw = after;
    raw.c_lflag &= static_cast<tcflag_t>(~ICANON);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 5;
    tcsetattr(slave, TCSANOW, &raw);
    unsigned char c = 0;
    return read(slave, &c, 1) == 1 ? c : -1;
  }
  ~PtyRun() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

inline bool same_modes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

}  // namespace pty_test
