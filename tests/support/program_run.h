// Runs a built program for an end-to-end test: standard input from /dev/null,
// standard output (and, when asked, standard error) captured, the exit status as a
// number (128 + the signal for a program a signal ended). Or starts one with its
// standard output and error going to files (spawn).
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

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
// limit of 0; as root, whom the limit does not bind, the child becomes a user of its
// own, that no other process is). False
// when that cannot be done.
bool forbid_new_threads();

// A copy of a built program that any user can run, for a child that becomes an
// unprivileged user before it starts the program: such a child cannot reach a build
// folder inside a private home (a clone in root's home, mode 700, as on a new server).
// Made once per program in a folder of its own under /tmp (mode 755), removed when
// the test program ends; an empty string when it cannot be made.
std::string copy_anyone_can_run(const std::string& program);

// A program started and not yet waited for: its process and the read ends of its
// standard output and error.
struct Running {
  pid_t pid = -1;
  int out = -1, err = -1;
};

// Starts argv[0] with argv in `dir`. A program that hangs is ended after 60 s. Where
// the child becomes a user of its own (no_new_threads, as root), it runs a copy of the
// program that any user can run.
Running start(const std::string& dir, std::vector<std::string> argv, const RunOptions& options = {});
// Reads what the program writes to its end, and waits for it.
Result finish(const Running& running);
// Runs argv[0] with argv in `dir` to its end.
Result run(const std::string& dir, std::vector<std::string> argv, const RunOptions& options = {});

// The program a test runs for the one built at `built`: with PROGRAMS_UNDER_TEST=DIR
// set, DIR's program of the same name (an older build's, to show a behaviour against
// it); else `built`.
std::string under_test(const char* built);

// Starts argv[0] (searched for in PATH) with `env` before the inherited environment,
// standard input from /dev/null and standard output and error into the files named;
// -1 when it cannot be started.
pid_t spawn(std::vector<std::string> argv, const std::vector<std::string>& env, const std::string& out_path,
            const std::string& err_path);
// Waits for a process: its exit status, or 128 + the signal that ended it.
int wait_status(pid_t pid);

// Waits until a process (started and not yet waited for) catches `sig`, its handler
// set, and its first thread is in a timed sleep, as in a wait taken in short steps
// that look for a signal between them; false when the process ends first, or after
// `seconds`.
bool wait_for_sleep_catching(pid_t pid, int sig, int seconds = 20);

}  // namespace program_test
