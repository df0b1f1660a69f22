/*
 * Runs built programs for end-to-end tests and gives back what they wrote and how they ended. On
 * one path start forks a child with pipes on its output, applies the limits, folder, user and
 * closed streams there, and hands the read ends to finish, which reads them and then reaps the
 * child. On the other, spawn sends the output to files and the caller reaps the process with
 * wait_status. The copies made for unprivileged children are shared by the whole test process,
 * under a mutex.
 */
#include "tests/support/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace program_test {

bool forbid_new_threads() {
  const rlimit none{0, 0};
  if (setrlimit(RLIMIT_NPROC, &none) != 0) return false;
  if (geteuid() == 0) {
    // A user of this process's own, that no other process is: the limit counts every
    // process of the user (another test's child as nobody would make exec fail).
    const auto own = static_cast<uid_t>(200000 + getpid());
    // The groups go first and the user last, because after setuid the process has no right left to
    // change the others. Process 1234 becomes user and group 201234.
    if (setgroups(0, nullptr) != 0 || setgid(own) != 0 || setuid(own) != 0) return false;
  }
  return true;
}

namespace {

// The copies made, by program, and their folders, removed at the end.
class Copies {
 public:
  ~Copies() {
    std::error_code ignored;
    for (const auto& [program, copy] : copies_) std::filesystem::remove_all(std::filesystem::path(copy).parent_path(), ignored);
  }
  std::string of(const std::string& program) {
    // Held while the copy is made too, so that two threads asking for one program share a single
    // copy.
    const std::lock_guard lock(mutex_);
    if (const auto found = copies_.find(program); found != copies_.end()) return found->second;
    char name[] = "/tmp/program_copy_XXXXXX";
    if (mkdtemp(name) == nullptr) return {};
    namespace fs = std::filesystem;
    const fs::path copy = fs::path(name) / fs::path(program).filename();
    std::error_code error;
    fs::copy_file(program, copy, error);
    // mkdtemp makes the folder with mode 0700, which would keep other users out.
    if (!error) fs::permissions(name, fs::perms(0755), error);
    if (!error) fs::permissions(copy, fs::perms(0755), error);
    if (error) {
      fs::remove_all(name, error);
      return {};
    }
    // Only a finished copy is remembered, so a failed attempt is made again at the next call.
    return copies_[program] = copy.string();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> copies_;
};

}  // namespace

std::string copy_anyone_can_run(const std::string& program) {
  // Destroyed at the test program's normal exit; a forked child that leaves through _exit runs no
  // destructor, so it cannot remove the parent's copies.
  static Copies copies;
  return copies.of(program);
}

// Starts argv[0] with argv in `dir`. A program that hangs is ended after 60 s.
Running start(const std::string& dir, std::vector<std::string> argv, const RunOptions& options) {
  if (options.no_new_threads && geteuid() == 0) {
    const std::string copy = copy_anyone_can_run(argv[0]);
    EXPECT_NE(copy, "") << "no copy of " << argv[0] << " that any user can run";
    if (!copy.empty()) argv[0] = copy;
  }
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  std::vector<std::string> envs(options.env);
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool keep = true;
    // The = is part of the match, so unsetting HOME leaves HOME_DIR in place. Entries from
    // options.env are not filtered.
    for (const auto& name : options.unset) keep = keep && entry.rfind(name + "=", 0) != 0;
    if (keep) envs.push_back(entry);
  }
  // Both arrays point into the strings of argv and envs, which must stay unchanged until execve.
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
    // Entered before the change of user, who may have no right to reach the folder. A relative
    // argv[0] is then looked up from here.
    if (chdir(dir.c_str()) != 0) _exit(127);
    if (options.no_new_threads && !forbid_new_threads()) _exit(126);
    // The alarm survives execve; a program that leaves SIGALRM at its default gets status 142 (128
    // + 14) from finish.
    alarm(60);  // a program that hangs is ended, and the test fails
    // Closed after the redirections, since an open takes the lowest free number and would fill the
    // gap again.
    for (int fd : options.closed) close(fd);
    execve(args[0], args.data(), ev.data());
    _exit(127);
  }
  // The parent's write ends must go, or the reads in finish would never see the end of the output.
  close(out[1]);
  close(err[1]);
  EXPECT_GT(pid, 0);
  // The read ends now belong to the caller, and finish closes them, so it is called once for each
  // start.
  return {pid, out[0], err[0]};
}

// Reads what the program writes to its end, and waits for it.
Result finish(const Running& running) {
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
Result run(const std::string& dir, std::vector<std::string> argv, const RunOptions& options) {
  return finish(start(dir, std::move(argv), options));
}

std::string under_test(const char* built) {
  const char* other = std::getenv("PROGRAMS_UNDER_TEST");
  // An empty value counts as not set. With /old, a program built at /build/bin/tapescan becomes
  // /old/tapescan.
  if (!other || !*other) return built;
  return std::string(other) + "/" + std::filesystem::path(built).filename().string();
}

pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, const std::string& out_path,
            const std::string& err_path) {
  std::vector<std::string> envs(env);
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  std::vector<char*> ev, av;
  for (auto& e : envs) ev.push_back(e.data());
  ev.push_back(nullptr);
  for (auto& a : argv) av.push_back(a.data());
  av.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // After a failure the content of pid is unspecified, so it is set back to -1.
  if (posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int wait_status(pid_t pid) {
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool wait_for_sleep_catching(pid_t pid, int sig, int seconds) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    siginfo_t ended{};
    // WNOWAIT leaves an ended process to be reaped by wait_status. With WNOHANG the call also
    // succeeds when nothing has ended, and si_pid then stays 0.
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid == pid) {
      return false;
    }
    unsigned long long caught = 0;
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);) {
      // The mask is hexadecimal, with signal n at bit n - 1: 4002 has bits 1 and 14 set, for
      // SIGINT (2) and SIGTERM (15).
      if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16);
    }
    // The first field is the number of the system call the thread is blocked in. A running thread
    // shows a word instead, which does not parse and so matches neither sleep.
    long call = -1;
    std::ifstream(proc + "/syscall") >> call;
    if ((caught >> (sig - 1) & 1) != 0 && (call == SYS_clock_nanosleep || call == SYS_nanosleep)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace program_test
