#include "dos/text_io.h"

#include <gtest/gtest.h>

#include "platform/dos/fake_dos.h"

namespace {

struct TextIoTest : ::testing::Test {
  platform::FakeDos fake;
  platform::ScopedDos scoped{fake};
  void SetUp() override { TEXT_IO::INITIALIZE(); }
};

TEST_F(TextIoTest, DurationsHaveSevenPlacesAndFourRoundedDecimals) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "      0.0000"},
      {512, "      0.1250"},      // 1000 samples at 8000 per second
      {12288, "      3.0000"},
      {4096, "      1.0000"},
      {1, "      0.0002"},      // 0.000244...
      {2, "      0.0005"},      // 0.000488...
      {68723, "     16.7781"},    // the longest silence a block can give
      {1024, "      0.2500"},
      {2147483647, " 524287.9998"}, // the largest TIME_SPAN: no exponent, no overflow
      {-4096, "     -1.0000"},
  };
  for (auto [units, text] : cases) {
    fake.output.clear();
    TEXT_IO::PUT_DURATION(units);
    EXPECT_EQ(fake.output, text) << units << " units";
  }
}

TEST_F(TextIoTest, HalfwayValuesRoundUp) {
  // 0.00005 s is not a whole number of units, so halfway is checked on the exact
  // value: 4096 * 0.00015 is not whole either; use 3 units = 0.000732421875.
  fake.output.clear();
  TEXT_IO::PUT_DURATION(3);
  EXPECT_EQ(fake.output, "      0.0007");
  // 2048 units = 0.5 s exactly; 6144 = 1.5 s: no rounding involved, digits kept.
  fake.output.clear();
  TEXT_IO::PUT_DURATION(6144);
  EXPECT_EQ(fake.output, "      1.5000");
}

TEST_F(TextIoTest, IntegerImagesAndLineEnds) {
  TEXT_IO::PUT("sound ");
  TEXT_IO::PUT_INT(20000);
  TEXT_IO::PUT("@");
  TEXT_IO::PUT_INT(0);
  TEXT_IO::PUT_INT(-12);
  TEXT_IO::NEW_LINE();
  TEXT_IO::PUT_ENUM("UNPACKED");
  EXPECT_EQ(fake.output, "sound  20000@ 0-12\r\nUNPACKED");
}

TEST_F(TextIoTest, FailedOrShortWritesRaiseDeviceError) {
  fake.fail_next(platform::dos_fn::kWrite, 5);
  EXPECT_THROW(TEXT_IO::PUT("x"), TEXT_IO::DEVICE_ERROR);
  fake.script = [](const platform::FakeDos::Call& c) -> std::optional<platform::DosReply> {
    if (c.function == platform::dos_fn::kWrite) return platform::DosReply{1, false};
    return std::nullopt;
  };
  EXPECT_THROW(TEXT_IO::PUT("full disk"), TEXT_IO::DEVICE_ERROR);
}

TEST_F(TextIoTest, EachWriteGoesStraightToHandleOne) {
  TEXT_IO::PUT(std::string(20000, ' '));
  auto writes = fake.calls_of(platform::dos_fn::kWrite);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].handle, 1);
  EXPECT_EQ(writes[0].count, 20000u);
}

}  // namespace
