#include "platform/host/terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

// The edges of what counts as a control: the C0 controls and DEL, U+0080 to U+009F in
// UTF-8, and a byte 0x80 to 0x9F of no UTF-8 sequence; a space, a no-break space
// (U+00A0), other UTF-8 (whose later bytes may be 0x80 to 0x9F) and a cut-off lead
// byte are as they stand.
TEST(Controls, EscapedForStandardErrorAndShownOnATerminal) {
  struct Case {
    std::string text, escaped, shown;
  };
  const Case cases[] = {
      {"plain name.voc", "plain name.voc", "plain name.voc"},
      {"a\nb\rc\td", "a\\nb\\rc\\td", "a\nb\rc\td"},
      {"\x1b[2J", "\\e[2J", "^[[2J"},
      {std::string("\0\x01\x1f\x20", 4), "\\x00\\x01\\x1f ", "^@^A^_ "},
      {"\x7f~", "\\x7f~", "^?~"},
      {"\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f", "M-BM-^@M-BM-^_"},
      {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
      {"end\xc2", "end\xc2", "end\xc2"},
      {"\xe2\x82\xac \xf0\x9f\x8e\xb5", "\xe2\x82\xac \xf0\x9f\x8e\xb5", "\xe2\x82\xac \xf0\x9f\x8e\xb5"},
      {"\x9b" "1m\x80\xa0", "\\x9b1m\\x80\xa0", "M-^[1mM-^@\xa0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escaped_controls(c.text), c.escaped);
    EXPECT_EQ(shown_on_terminal(c.text), c.shown);
  }
}

}  // namespace
}  // namespace platform
