/*
 * Loads real libraries through SharedLibrary and checks the function pointer it gives, the words
 * of its LibraryError, and the std::bad_alloc thrown for want of room.
 */
#include "platform/host/shared_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <new>
#include <string>

namespace platform {
namespace {

using ::testing::HasSubstr;

TEST(SharedLibrary, GivesTheFunctionsOfALibraryItLoads) {
  const SharedLibrary library("libm.so.6", 1 << 20);
  EXPECT_EQ(library.name(), "libm.so.6");
  EXPECT_EQ(library.function<double(double)>("fabs")(-2.5), 2.5);
}

TEST(SharedLibrary, SaysWhichLibraryOrFunctionIsMissing) {
  struct Case {
    const char* library;
    const char* function;
    const char* said;
  };
  const Case cases[] = {
      {"libnot-a-library.so.9", "fabs", "libnot-a-library.so.9 cannot be loaded (libnot-a-library.so.9: cannot open"},
      {"libm.so.6", "not_a_function", "libm.so.6 has no not_a_function ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    // Stays empty when nothing is thrown, so the check below fails then too.
    std::string said;
    try {
      const SharedLibrary library(c.library, 1 << 20);
      library.function<double(double)>(c.function);
    } catch (const LibraryError& e) {
      said = e.what();
    }
    EXPECT_THAT(said, HasSubstr(c.said));
  }
}

// Under a limit on the address space that leaves less than the room asked for, the
// lack of storage is found before the library is touched.
void load_under_a_limit() {
  // 256 MiB for the whole process against the 1 GiB asked for below, so room_for cannot map it.
  const rlimit limit{size_t{256} << 20, size_t{256} << 20};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
  try {
    const SharedLibrary library("libsndfile.so.1", size_t{1} << 30);
  } catch (const std::bad_alloc&) {
    std::_Exit(3);
  }
  // Status 2 is a limit that could not be set, 3 the expected bad_alloc, 4 a load that went
  // through.
  std::_Exit(4);
}

TEST(SharedLibrary, ALoadWithoutRoomIsALackOfStorage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer cannot run under an address space limit";
#endif
  // Runs in a child process, since the lowered limit would otherwise bind the tests that follow.
  EXPECT_EXIT(load_under_a_limit(), ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace platform
