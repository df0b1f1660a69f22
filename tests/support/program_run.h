// Runs a built program for an end-to-end test: standard input from /dev/null,
// standard output (and, when asked, standard error) captured, the exit status as a
// number (128 + the signal for a program a signal ended).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

extern char** environ;

namespace program_test {

struct Result {
  std::string out;
  std::string err;
  int status = -1;
};

// How a program is run: entries put before the inherited environment (so that they
// win), names taken out of it, a file-size limit, whether standard error is kept
// (otherwise it goes to /dev/null), whether it may start no thread or process, the
// standard streams (0, 1, 2) it starts with closed, and an address-space limit.
struct RunOptions {
  std::vector<std::string> env{};
  std::vector<std::string> unset{};
  rlim_t file_size_limit = RLIM_INFINITY;
  bool keep_stderr = false;
  bool no_new_threads = false;
  std::vector<int> closed{};
  rlim_t address_space_limit = RLIM_INFINITY;
};

// In a child process: from here on no thread or process can be started (a process
// limit of 0; as root, whom the limit does not bind, the child becomes nobody). False
// when that cannot be done.
inline bool forbid_new_threads() {
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) return false;
  if (geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return false;
  }
  return true;
}

// A program started and not yet waited for: its process and the read ends of its
// standard output and error.
struct Running {
  pid_t pid = -1;
  int out = -1, err = -1;
};

// Starts argv[0] with argv in `dir`. A program that hangs is ended after 60 s.
inline Running start(const std::string& dir, std::vector<std::string> argv, const RunOptions& options = {}) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  std::vector<std::string> envs(options.env);
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool keep = true;
    for (const auto& name : options.unset) keep = keep && entry.rfind(name + "=", 0) != 0;
    if (keep) envs.push_back(entry);
  }
  std::vector<char*> args, ev;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : envs) ev.push_back(e.data());
  ev.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open("/dev/null", O_RDONLY), 0);
    dup2(out[1], 1);
    dup2(options.keep_stderr ? err[1] : open("/dev/null", O_WRONLY), 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
    rlimit rl{options.file_size_limit, options.file_size_limit};
    if (options.file_size_limit != RLIM_INFINITY) setrlimit(RLIMIT_FSIZE, &rl);
    const rlimit as{options.address_space_limit, options.address_space_limit};
    if (options.address_space_limit != RLIM_INFINITY && setrlimit(RLIMIT_AS, &as) != 0) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (options.no_new_threads && !forbid_new_threads()) _exit(126);
    alarm(60);  // a program that hangs is ended, and the test fails
    for (int fd : options.closed) close(fd);
    execve(args[0], args.data(), ev.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  EXPECT_GT(pid, 0);
  return {pid, out[0], err[0]};
}

// Reads what the program writes to its end, and waits for it.
inline Result finish(const Running& running) {
  Result r;
  char buf[65536];
  for (ssize_t n; (n = read(running.out, buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  for (ssize_t n; (n = read(running.err, buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<size_t>(n));
  close(running.out);
  close(running.err);
  int st = 0;
  waitpid(running.pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Runs argv[0] with argv in `dir` to its end.
inline Result run(const std::string& dir, std::vector<std::string> argv, const RunOptions& options = {}) {
  return finish(start(dir, std::move(argv), options));
}

}  // namespace program_test
