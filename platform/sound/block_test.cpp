#include "platform/sound/block.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>

namespace platform {
namespace {

// The address space this process has mapped.
size_t mapped_bytes() {
  size_t pages = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%zu", &pages) != 1) pages = 0;
  std::fclose(f);
  return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A block's values grow without being zeroed, but their storage is still asked for and
// checked: under a limit on the address space, growth past it throws std::bad_alloc and
// leaves the values as they were, and growth within it keeps every value.
TEST(BlockValues, GrowthPastTheAddressSpaceThrowsAndKeepsTheValues) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address space limit";
#endif
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    constexpr size_t kRoom = size_t{64} << 20;
    const rlimit limit{mapped_bytes() + kRoom, mapped_bytes() + kRoom};
    if (mapped_bytes() == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    BlockValues<float> values;
    values.resize(1000);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    values.resize(size_t{1} << 20);  // 4 MiB, moved to a larger allocation
    for (size_t i = 0; i < 1000; ++i) {
      if (values[i] != static_cast<float>(i)) _exit(11);
    }
    try {
      values.resize(kRoom);  // 256 MiB
      _exit(12);
    } catch (const std::bad_alloc&) {
    }
    if (values.size() != size_t{1} << 20 || values[999] != 999.0f) _exit(13);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit set, 11: values lost in growth, 12: no failure, 13: values "
                                       "changed by the failed growth";
}

}  // namespace
}  // namespace platform
