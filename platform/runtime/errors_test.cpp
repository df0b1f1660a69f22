/*
 * Checks the exact text of the unhandled-error report and the snapshot behind it. Small routines
 * raise through one another, and each notes in a global the line its frame should show, so the
 * expected text follows the source as it moves. The remaining cases cover ranged values, an error
 * outside any routine, detail lines and integer images.
 */
#include "platform/runtime/errors.h"

#include <gtest/gtest.h>

#include "platform/runtime/ranged.h"

namespace {

DECLARE_ERROR(DATA_ERROR, "VOC_IO.DATA_ERROR");

int inner_line = 0, middle_line = 0, outer_line = 0;

void INNER() {
  ROUTINE("VOC_IO.READ.THIS_LENGTH");
  // The noted line must be the one directly below; a line put between them makes the expected
  // report wrong.
  inner_line = __LINE__ + 1;
  RAISE(DATA_ERROR);
}

void MIDDLE() {
  ROUTINE("VOC_IO.READ");
  middle_line = __LINE__ + 1;
  AT INNER();
}

void OUTER() {
  ROUTINE("TAPESCAN.HANDLE_BLOCK");
  outer_line = __LINE__ + 1;
  AT MIDDLE();
}

std::string n(int v) { return std::to_string(v); }

TEST(UnhandledReport, UserErrorThreeRoutinesDeep) {
  try {
    OUTER();
    FAIL();
  } catch (const rt::Error& e) {
    EXPECT_EQ(rt::report_text(e),
              "** Unhandled User Exception - VOC_IO.DATA_ERROR\r\n"
              "On Line Number " + n(inner_line) + " In VOC_IO.READ.THIS_LENGTH\r\n"
              "Called from line number " + n(middle_line) + " In VOC_IO.READ\r\n"
              "Called from line number " + n(outer_line) + " In TAPESCAN.HANDLE_BLOCK\r\n");
  }
  EXPECT_EQ(rt::innermost, nullptr) << "frames are popped as the stack unwinds";
}

using SAMPLE_RATE = rt::Ranged<int16_t, 3906, 32767>;
int store_line = 0;

void STORE(int tc) {
  ROUTINE("VOC_IO.READ.THIS_RATE");
  store_line = __LINE__ + 1;
  // With tc 226 the quotient is 1000000 / 30 = 33333, above 32767, so the conversion throws before
  // r exists; AT has already stored this line for the trace.
  AT SAMPLE_RATE r = 1000000 / (256 - tc);
  (void)r;
}

TEST(UnhandledReport, ConstraintErrorCarriesTheOffendingValue) {
  try {
    STORE(226);
    FAIL();
  } catch (const CONSTRAINT_ERROR& e) {
    EXPECT_EQ(e.value(), 33333);
    EXPECT_EQ(rt::report_text(e),
              "** Unhandled CONSTRAINT_ERROR\r\n"
              "   Index or Subtype out of bounds - Pos of Error Value = 33333\r\n"
              "On Line Number " + n(store_line) + " In VOC_IO.READ.THIS_RATE\r\n");
  }
  SAMPLE_RATE ok = 32258;
  EXPECT_EQ(ok, 32258);
  EXPECT_THROW(SAMPLE_RATE{3905}, CONSTRAINT_ERROR);
  EXPECT_THROW(SAMPLE_RATE{-1}, CONSTRAINT_ERROR);
}

TEST(UnhandledReport, NoActiveRoutine) {
  int line = 0;
  try {
    line = __LINE__ + 1;
    // No frame is active, so the line goes to rt::outer_line and the trace has depth 0.
    RAISE(DATA_ERROR);
  } catch (const rt::Error& e) {
    EXPECT_EQ(rt::report_text(e),
              "** Unhandled User Exception - VOC_IO.DATA_ERROR\r\n"
              "On Line Number " + n(line) + " In *uninitializable task or main program*\r\n");
  }
}

TEST(UnhandledReport, PredefinedErrorsHaveADetailLine) {
  // The first 41 characters end inside the detail line, before the trace, whose line number
  // depends on earlier raises.
  EXPECT_EQ(rt::report_text(STORAGE_ERROR{}).substr(0, 41), "** Unhandled STORAGE_ERROR\r\n   Heap Overf");
  EXPECT_EQ(rt::report_text(CONSTRAINT_ERROR{-8}).substr(0, 91),
            "** Unhandled CONSTRAINT_ERROR\r\n   Index or Subtype out of bounds - Pos of Error Value =-8\r\n");
}

TEST(Image, BlankOrMinusThenDigits) {
  EXPECT_EQ(rt::image(0), " 0");
  EXPECT_EQ(rt::image(8000), " 8000");
  EXPECT_EQ(rt::image(-5), "-5");
  EXPECT_EQ(rt::image(-9223372036854775807LL - 1), "-9223372036854775808");
}

}  // namespace
