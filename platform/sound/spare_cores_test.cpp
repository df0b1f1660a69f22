#include "platform/sound/spare_cores.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

TEST(ThreadsPay, OnlyWithACoreToSpareBesideTheMachinesThread) {
  struct Case {
    int allowed, others;
    bool pay;
  } const cases[] = {
      {1, 0, false},    // one core: the threads would only take turns with the machine
      {2, 0, true},     // an idle pair
      {2, 1, false},    // the other core busy
      {15, 13, true},   // one of fifteen left
      {15, 14, false},  // a folder through xargs -P 15: every other core converting
      {15, 40, false},  // more ready to run than cores
      {4, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(threads_pay(c.allowed, c.others), c.pay) << c.allowed << " cores, " << c.others << " others";
  }
}

// The process's affinity is asked: pinned to one core, no threads, whatever the load.
TEST(ThreadsPay, NotForAProcessPinnedToOneCore) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  int first = 0;
  while (!CPU_ISSET(first, &set)) ++first;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(2);
    _exit(threads_pay_here() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "pinned to one core, threads were taken to pay";
}

}  // namespace
}  // namespace platform
