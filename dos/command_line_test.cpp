/*
 * Drives the parameter functions and HALT against a fake DOS whose tail the test sets directly.
 * ScopedDos puts the fake behind platform::dos() while it lives, so it is declared after the fake
 * and goes first. Since the tail is read anew on each call, one fake serves all rows.
 */
#include "dos/command_line.h"

#include <gtest/gtest.h>

#include "platform/dos/fake_dos.h"

namespace {

struct TailCase {
  std::string tail;
  int count;
  std::vector<std::string> words;
};

TEST(CommandLine, WordsAreSeparatedByBlanksOnly) {
  const std::string long_word(127, 'x');
  const TailCase cases[] = {
      {"", 0, {}},
      {"   ", 0, {}},
      {"  one   two ", 2, {"one", "two"}},
      {"a\tb", 1, {"a\tb"}},
      {"Demo.VOC", 1, {"Demo.VOC"}},
      {"a,b /c -d \"e f\"", 5, {"a,b", "/c", "-d", "\"e", "f\""}},
      {long_word, 1, {long_word}},
      {std::string(200, 'y'), 1, {std::string(200, 'y')}},  // the host's tail is never cut short
  };
  platform::FakeDos fake;
  platform::ScopedDos scoped(fake);
  for (const auto& c : cases) {
    SCOPED_TRACE("tail [" + c.tail + "]");
    fake.tail = c.tail;
    EXPECT_EQ(COMMAND_LINE::PARAMETER_COUNT(), c.count);
    for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(COMMAND_LINE::PARAMETER(static_cast<int16_t>(i + 1)), c.words[i]);
    EXPECT_EQ(COMMAND_LINE::PARAMETER(static_cast<int16_t>(c.words.size() + 1)), "");
    EXPECT_EQ(COMMAND_LINE::PARAMETER(0), "");
    EXPECT_EQ(COMMAND_LINE::PARAMETER(-1), "");
  }
}

TEST(CommandLine, HaltKeepsTheLowEightBits) {
  platform::FakeDos fake;
  platform::ScopedDos scoped(fake);
  // -1 is 0xFFFF in 16 bits and keeps 0xFF, or 255; 256 keeps 0. The fake's terminate throws
  // Halted, so control comes back here before HALT reaches std::abort.
  for (auto [code, status] : {std::pair{1, 1}, {256, 0}, {5, 5}, {-1, 255}, {0x1FF, 255}}) {
    try {
      COMMAND_LINE::HALT(static_cast<int16_t>(code));
      FAIL() << "HALT returned";
    } catch (const platform::Halted& h) {
      EXPECT_EQ(h.status, status) << "HALT(" << code << ")";
    }
  }
}

}  // namespace
