/*
 * Drives OPEN, READ and CLOSE over Creative Voice Files built in memory and checks what each call
 * delivers, which error it raises and in which routine, and where the file position then stands. A
 * VocBytes chain builds the bytes, and a Reader puts them behind a fake DOS and holds the file
 * record and the caller's block. The fake records its requests, so a test can also check how many
 * bytes were asked for or that no request was made. Most tests walk a table of cases with a new
 * Reader for each row. The expected texts are either "ok" or the error followed by the routine
 * that raised it, and a constraint error also carries the refused value.
 */
#include "voc/voc_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/voc_bytes.h"

namespace {

using namespace VOC_DATA;
using platform::dos_fn::kRead;
using platform::dos_fn::kSeek;
using platform::dos_fn::kWrite;
using voc_test::Reader;
using voc_test::VocBytes;

// Takes the name as a parameter so that a test can ask for a file that does not exist.
std::string outcome_of_open(Reader& r, const char* name) {
  return voc_test::outcome([&] { VOC_IO::OPEN(r.file, name); });
}
std::string outcome_of_close(Reader& r) {
  return voc_test::outcome([&] { VOC_IO::CLOSE(r.file); });
}

// Fills the caller's block with leftovers, so that a READ that fails to replace
// the whole value shows.
void soil(VOICE_BLOCK& block) {
  // The longest length together with a nonzero byte in every sample makes leftovers visible
  // wherever a later block expects zeros, spaces or a length of 0.
  block.SET_VOICE(BLOCK_KIND::VOICE_DATA, MAX_CHUNK, 3906, PACKING::QUARTERED);
  std::fill(block.SAMPLES().begin(), block.SAMPLES().end(), 0xEE);
}

// ---------------------------------------------------------------- OPEN

TEST(VocIoOpen, HeaderVariants) {
  // The check bytes follow from the version bytes: for 010Ah they are 12h - 01h = 11h and 33h -
  // 0Ah = 29h, stored as 1129h. With 0140h a 16-bit subtraction would borrow and give 10F3h, but
  // OPEN expects 11h in the high byte, so that file is refused. For 1301h the high difference is
  // -1, which no stored byte equals, not even FFh.
  struct Case {
    const char* what;
    VocBytes file;
    std::string outcome;
    bool open_after;
    std::vector<uint32_t> skips;  // seek distances requested
  };
  // Each accepted file has a marker block 1234 at its data offset.
  const Case cases[] = {
      {"010Ah/1129h", VocBytes(0x010A, 0x1129).marker(1234), "ok", true, {}},
      {"0114h/111Fh", VocBytes(0x0114, 0x111F).marker(1234), "ok", true, {}},
      {"zero signature", VocBytes(0x010A, 0x1129, 26, true).marker(1234), "ok", true, {}},
      {"version 0000h/1233h", VocBytes(0x0000, 0x1233).marker(1234), "ok", true, {}},
      {"version 1233h/0000h", VocBytes(0x1233, 0x0000).marker(1234), "ok", true, {}},
      {"data offset 30", VocBytes(0x010A, 0x1129, 30).fill(4, 0xFF).marker(1234), "ok", true, {4}},
      {"low version byte above 33h: 0140h/10F3h", VocBytes(0x0140, 0x10F3).marker(1234),
       "VOC_IO.DATA_ERROR in VOC_IO.OPEN", true, {}},
      {"high version byte above 12h: 1301h/FF32h", VocBytes(0x1301, 0xFF32).marker(1234),
       "VOC_IO.DATA_ERROR in VOC_IO.OPEN", true, {}},
      {"check high byte off", VocBytes(0x010A, 0x1229).marker(1234), "VOC_IO.DATA_ERROR in VOC_IO.OPEN", true, {}},
      {"check low byte off", VocBytes(0x010A, 0x112A).marker(1234), "VOC_IO.DATA_ERROR in VOC_IO.OPEN", true, {}},
      {"data offset 20", VocBytes(0x010A, 0x1129, 20).marker(1234), "CONSTRAINT_ERROR -6 in VOC_IO.OPEN", true, {}},
      {"25 bytes", VocBytes().cut(1), "VOC_IO.DATA_ERROR in VOC_IO.OPEN", false, {}},
      {"empty file", VocBytes::empty(), "VOC_IO.DATA_ERROR in VOC_IO.OPEN", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(c.file);
    EXPECT_EQ(r.try_open(), c.outcome);
    EXPECT_EQ(DOS_IO::IS_OPEN(r.file.DOS_FILE), c.open_after);
    // The fake's own handle table is asked as well as DOS_IO, so a handle left open behind a
    // record marked closed would show. Only a header that is cut short makes OPEN close the file
    // before it raises.
    EXPECT_EQ(r.dos.handle_open(r.file.DOS_FILE.HANDLE), c.open_after);
    // Holds after a refusal too, because OPEN sets the flag before it reads the header.
    EXPECT_TRUE(r.file.READING);
    std::vector<uint32_t> skips;
    for (const auto& call : r.dos.calls_of(kSeek)) {
      EXPECT_EQ(call.al, 1) << "seek from the current position";
      skips.push_back(call.count);
    }
    // Offset 30 asks for one skip of 30 - 26 = 4 bytes. Offset 20 gives -6, which is refused
    // before any seek, so its list is empty like that of offset 26.
    EXPECT_EQ(skips, c.skips);
    if (c.outcome == "ok") {
      // The header arrives with one request; the first block follows the offset.
      EXPECT_EQ(r.read_counts().front(), 26u);
      // Reading the marker shows that OPEN stopped exactly at the first block. With offset 30, a
      // missing skip would leave the file at the filler FFh, which is not a block type.
      r.read();
      ASSERT_EQ(r.block.KIND(), BLOCK_KIND::MARKER);
      EXPECT_EQ(r.block.MARK(), 1234);
    } else if (c.open_after) {
      EXPECT_EQ(r.position(), 26u) << "left just behind the header";
    }
  }
}

// OPEN translates only the missing-file error of DOS_IO into its own NAME_ERROR. Other errors of
// that layer come through with their own name and routine.
TEST(VocIoOpen, ErrorsOfTheFileLayer) {
  {
    Reader r(VocBytes().terminator());
    EXPECT_EQ(outcome_of_open(r, "NOSUCH.VOC"), "VOC_IO.NAME_ERROR in VOC_IO.OPEN");
    EXPECT_FALSE(DOS_IO::IS_OPEN(r.file.DOS_FILE));
  }
  {
    Reader r(VocBytes().terminator());
    r.dos.fail_next(platform::dos_fn::kOpen, platform::dos_error::kAccessDenied);
    EXPECT_EQ(r.try_open(), "DOS_IO.STATUS_ERROR in DOS_IO.OPEN");
  }
  {
    Reader r(VocBytes().terminator());
    r.open();
    // A second OPEN on a record that is still open is refused by DOS_IO, and the file opened first
    // stays open.
    EXPECT_EQ(r.try_open(), "DOS_IO.USE_ERROR in DOS_IO.OPEN");
    EXPECT_TRUE(DOS_IO::IS_OPEN(r.file.DOS_FILE));
  }
  {
    Reader r(VocBytes().terminator());
    r.dos.fail_next(kRead, platform::dos_error::kGeneralFailure);
    EXPECT_EQ(r.try_open(), "DOS_IO.DOS_ERROR in DOS_IO.READ");
    // A failing read raises inside DOS_IO and so leaves OPEN before the branch that closes after a
    // short header. The caller still has an open file to close.
    EXPECT_TRUE(DOS_IO::IS_OPEN(r.file.DOS_FILE));
  }
}

// OPEN forgets the voice data of an earlier file but not that its end was read.
TEST(VocIoOpen, ResetsPendingButNotAtEnd) {
  Reader r(VocBytes().voice(131, 0, 3).terminator());
  r.open();
  r.read();
  ASSERT_EQ(r.file.PENDING.KIND(), BLOCK_KIND::VOICE_DATA);
  // This close comes before the terminator has been read, so AT_END is still false at the next
  // OPEN.
  VOC_IO::CLOSE(r.file);
  r.open();
  // TERMINATOR is the kind of a fresh PENDING_VOICE and means that no voice data block has been
  // seen. A continuation block at this point would be refused.
  EXPECT_EQ(r.file.PENDING.KIND(), BLOCK_KIND::TERMINATOR);
  EXPECT_FALSE(r.file.AT_END);

  r.read();  // the voice block again
  r.read();  // the terminator
  ASSERT_TRUE(r.file.AT_END);
  VOC_IO::CLOSE(r.file);
  r.open();
  // AT_END outlives both CLOSE and OPEN, so READ answers TERMINATOR without looking at the
  // reopened file. Reading a file again after its end therefore takes a new record.
  EXPECT_TRUE(r.file.AT_END);
  const size_t requests = r.dos.calls.size();
  r.read();
  EXPECT_EQ(r.block.KIND(), BLOCK_KIND::TERMINATOR);
  EXPECT_EQ(r.dos.calls.size(), requests);
}

// ---------------------------------------------------------------- rates and silences

TEST(VocIoRead, RateTableInVoiceAndSilenceBlocks) {
  struct Case {
    int tc;
    int rate;  // 0: refused, 1000000 / (256 - tc) does not fit SAMPLE_RATE
  };
  // The division drops the fraction: tc 165 gives 1000000 / 91 = 10989. The border lies between tc
  // 225, with 1000000 / 31 = 32258, and tc 226, with 1000000 / 30 = 33333, which is refused.
  const Case cases[] = {{0, 3906},    {6, 4000},    {131, 8000}, {156, 10000}, {165, 10989},
                        {206, 20000}, {212, 22727}, {225, 32258}, {226, 0},    {255, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("tc " + std::to_string(c.tc));
    // The error carries the computed rate, not the time constant, for example 33333 for tc 226 and
    // 1000000 for tc 255.
    const std::string refused =
        "CONSTRAINT_ERROR " + std::to_string(1000000 / (256 - c.tc)) + " in VOC_IO.READ.THIS_RATE";
    {
      Reader r(VocBytes().voice(c.tc, 2, 1).terminator());
      r.open();
      const std::string got = r.try_read();
      if (c.rate) {
        ASSERT_EQ(got, "ok");
        EXPECT_EQ(r.block.RATE(), c.rate);
        EXPECT_EQ(r.block.PACK(), PACKING::THIRDS);
      } else {
        EXPECT_EQ(got, refused);
        // The header takes 26 bytes, the block type 1, the length 3 and the time constant 1. The
        // packing code behind them has not been read when the rate is refused.
        EXPECT_EQ(r.position(), 26u + 5u) << "stopped behind the time constant";
      }
    }
    {
      // Stored value RATE - 1: exactly one second at any rate.
      Reader r(VocBytes().silence(static_cast<uint16_t>(c.rate ? c.rate - 1 : 0), c.tc).terminator());
      r.open();
      const std::string got = r.try_read();
      if (c.rate) {
        ASSERT_EQ(got, "ok");
        EXPECT_EQ(r.block.KIND(), BLOCK_KIND::SILENCE);
        // A second has 4096 units. At tc 131 the stored value is 7999, and (7999 * 4096 + 4096) /
        // 8000 = 4096.
        EXPECT_EQ(r.block.SILENCE_TIME().UNITS, 4096);
      } else {
        EXPECT_EQ(got, refused);
      }
    }
  }
}

TEST(VocIoRead, SilenceLengths) {
  struct Case {
    uint16_t n;
    int tc;
    int32_t units;
  };
  // The result is cut to whole units: a stored 0 at 32258 samples per second is 4096 / 32258,
  // which becomes 0. The largest value at the lowest rate gives 65536 * 4096 / 3906 = 68723, and
  // the product 268435456 still fits 32 bits.
  const Case cases[] = {{9999, 156, 4096}, {4999, 206, 1024}, {0, 225, 0}, {65535, 0, 68723}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " at tc " + std::to_string(c.tc));
    Reader r(VocBytes().silence(c.n, c.tc).terminator());
    r.open();
    soil(r.block);
    r.read();
    ASSERT_EQ(r.block.KIND(), BLOCK_KIND::SILENCE);
    EXPECT_EQ(r.block.LENGTH(), 0);
    EXPECT_EQ(r.block.SILENCE_TIME().UNITS, c.units);
  }
}

// ---------------------------------------------------------------- voice data

// Reads the voice chunks of a file up to its terminator and checks each: length,
// rate, packing, the samples in file order, zeros above LENGTH, and one read
// request of exactly LENGTH bytes for its samples.
TEST(VocIoRead, VoiceRunsArriveInChunks) {
  struct Case {
    const char* what;
    VocBytes file;
    // The lengths of the blocks READ must deliver, in order. An empty voice block or continuation
    // still counts as one delivered block of length 0.
    std::vector<int> chunks;
    int rate;
    PACKING pack;
  };
  const Case cases[] = {
      {"0 samples", VocBytes().voice(131, 0, 0).terminator(), {0}, 8000, PACKING::UNPACKED},
      {"20000 samples", VocBytes().voice(131, 1, 20000).terminator(), {20000}, 8000, PACKING::HALVED},
      {"20001 samples", VocBytes().voice(206, 3, 20001).terminator(), {20000, 1}, 20000, PACKING::QUARTERED},
      {"45000 samples", VocBytes().voice(165, 2, 45000).terminator(), {20000, 20000, 5000}, 10989, PACKING::THIRDS},
      {"30000-byte continuation",
       VocBytes().voice(156, 0, 0).continuation(30000).terminator(),
       {0, 20000, 10000},
       10000,
       PACKING::UNPACKED},
      {"empty continuation", VocBytes().voice(156, 0, 7).continuation(0).terminator(), {7, 0}, 10000,
       PACKING::UNPACKED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(c.file);
    r.open();
    // Soiled only once: later chunks find the samples of the chunk before them. The 1-byte chunk
    // of the 20001-sample run must therefore clear 19999 old samples.
    soil(r.block);
    // Runs on across chunks and across a continuation block, because the test bytes number their
    // samples through the whole file.
    uint32_t first = 0;  // number of the first sample of the chunk
    for (int n : c.chunks) {
      SCOPED_TRACE("chunk of " + std::to_string(n));
      // Requests made so far, so that the count below looks only at those of this READ.
      const size_t before = r.read_counts().size();
      r.read();
      ASSERT_EQ(r.block.KIND(), BLOCK_KIND::VOICE_DATA);
      ASSERT_EQ(r.block.LENGTH(), n);
      EXPECT_EQ(r.block.RATE(), c.rate);
      EXPECT_EQ(r.block.PACK(), c.pack);
      const auto samples = r.block.SAMPLES();
      for (int i = 0; i < n; ++i) ASSERT_EQ(samples[i], VocBytes::sample_value(first + i)) << "sample " << i;
      EXPECT_TRUE(std::all_of(samples.begin() + n, samples.end(), [](uint8_t s) { return s == 0; }));
      const std::vector<uint32_t> counts = r.read_counts();
      if (n > 0) {
        EXPECT_EQ(counts.back(), static_cast<uint32_t>(n));
        // Exactly one request of this size shows that the samples were not fetched in pieces. The
        // 1-byte chunk can be counted too, since it continues a pending run and no 1-byte header
        // field is read with it.
        EXPECT_EQ(std::count(counts.begin() + before, counts.end(), static_cast<uint32_t>(n)), 1);
      }
      first += n;
    }
    r.read();
    EXPECT_EQ(r.block.KIND(), BLOCK_KIND::TERMINATOR);
    // With the terminator read, every byte of the file has been used, so no chunk took too few or
    // too many bytes.
    EXPECT_EQ(r.position(), c.file.bytes.size());
  }
}

// A continuation plays at the rate and packing of the last voice data block,
// however many other blocks lie between; with none before it the file is bad.
TEST(VocIoRead, ContinuationTakesTheLastVoiceBlock) {
  struct Case {
    const char* what;
    VocBytes file;
    int blocks_before;  // delivered before the continuation
    std::string outcome;
    int rate;
    PACKING pack;
  };
  // The silences use tc 0, a rate of 3906, or 8000 and 20000 would not tell apart a rate kept from
  // the voice block and one taken over from the silence.
  const Case cases[] = {
      {"after a silence", VocBytes().voice(131, 1, 4).silence(10, 0).continuation(6).terminator(), 2, "ok", 8000,
       PACKING::HALVED},
      {"after a marker and a text", VocBytes().voice(131, 1, 4).marker(5).text(std::string("AB\0", 3)).continuation(6).terminator(),
       3, "ok", 8000, PACKING::HALVED},
      {"after two voice blocks", VocBytes().voice(131, 1, 4).voice(206, 3, 2).silence(1, 0).continuation(6).terminator(),
       3, "ok", 20000, PACKING::QUARTERED},
      {"first in the file", VocBytes().continuation(6).terminator(), 0, "VOC_IO.DATA_ERROR in VOC_IO.READ", 0,
       PACKING::UNPACKED},
      {"after only a silence", VocBytes().silence(10, 0).continuation(6).terminator(), 1,
       "VOC_IO.DATA_ERROR in VOC_IO.READ", 0, PACKING::UNPACKED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(c.file);
    r.open();
    for (int i = 0; i < c.blocks_before; ++i) r.read();
    // The position before the continuation block. Its refusal comes from the kind of PENDING,
    // which READ tests before it asks for the length.
    const uint32_t at = r.position();
    ASSERT_EQ(r.try_read(), c.outcome);
    if (c.outcome == "ok") {
      EXPECT_EQ(r.block.KIND(), BLOCK_KIND::VOICE_DATA);
      EXPECT_EQ(r.block.LENGTH(), 6);
      EXPECT_EQ(r.block.RATE(), c.rate);
      EXPECT_EQ(r.block.PACK(), c.pack);
    } else {
      EXPECT_EQ(r.position(), at + 1) << "only the block type was read";
    }
  }
}

// ---------------------------------------------------------------- other kinds

TEST(VocIoRead, MarkerNumbersAndRepeatCounts) {
  struct Case {
    BLOCK_KIND kind;
    uint16_t value;
    std::string outcome;
  };
  // The limits differ by kind: a marker number must lie between 1 and 65534, while a repeat count
  // may also be 65535. Zero is refused for both.
  const Case cases[] = {
      {BLOCK_KIND::MARKER, 1, "ok"},
      {BLOCK_KIND::MARKER, 65534, "ok"},
      {BLOCK_KIND::MARKER, 0, "CONSTRAINT_ERROR 0 in VOC_IO.READ"},
      {BLOCK_KIND::MARKER, 65535, "CONSTRAINT_ERROR 65535 in VOC_IO.READ"},
      {BLOCK_KIND::START_REPEAT, 1, "ok"},
      {BLOCK_KIND::START_REPEAT, 65535, "ok"},
      {BLOCK_KIND::START_REPEAT, 0, "CONSTRAINT_ERROR 0 in VOC_IO.READ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(NAME(c.kind)) + " " + std::to_string(c.value));
    VocBytes file;
    if (c.kind == BLOCK_KIND::MARKER) file.marker(c.value); else file.start_repeat(c.value);
    Reader r(file.terminator());
    r.open();
    soil(r.block);
    ASSERT_EQ(r.try_read(), c.outcome);
    if (c.outcome == "ok") {
      ASSERT_EQ(r.block.KIND(), c.kind);
      EXPECT_EQ(r.block.LENGTH(), 0);
      EXPECT_EQ(c.kind == BLOCK_KIND::MARKER ? r.block.MARK() : r.block.REPEATS(), c.value);
    } else {
      // Type, length and number take 1 + 3 + 2 bytes. The range is checked only when the number is
      // converted, so all six have been read.
      EXPECT_EQ(r.position(), 26u + 6u) << "stopped behind the field";
    }
  }
}

TEST(VocIoRead, Texts) {
  struct Case {
    const char* what;
    VocBytes file;
    std::string outcome;
    std::string chars;  // the text delivered
    uint32_t stop;      // position after a refusal
  };
  // The longest text a block can hold. The stored length counts the closing NUL as well, so 20001
  // is accepted with 20000 characters, 20002 is refused as 20001, and 0 is refused as -1.
  const std::string longest(MAX_CHUNK, 'q');
  const Case cases[] = {
      {"length 1, only the NUL", VocBytes().text(std::string("\0", 1)), "ok", "", 0},
      {"length 6", VocBytes().text(std::string("HELLO\0", 6)), "ok", "HELLO", 0},
      {"length 20001", VocBytes().text(longest + '\0'), "ok", longest, 0},
      {"length 0", VocBytes().head(5, 0), "CONSTRAINT_ERROR -1 in VOC_IO.READ", "", 30},
      {"length 20002", VocBytes().text(longest + "q" + '\0'), "CONSTRAINT_ERROR 20001 in VOC_IO.READ", "", 30},
      {"no NUL at its end", VocBytes().text("HELLOX"), "VOC_IO.DATA_ERROR in VOC_IO.READ", "", 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because adding the terminator changes the bytes and the cases are const.
    VocBytes file = c.file;
    Reader r(file.terminator());
    r.open();
    soil(r.block);
    ASSERT_EQ(r.try_read(), c.outcome);
    if (c.outcome == "ok") {
      ASSERT_EQ(r.block.KIND(), BLOCK_KIND::TEXT);
      ASSERT_EQ(r.block.LENGTH(), c.chars.size());
      const auto chars = r.block.CHARS();
      EXPECT_EQ(std::string(chars.begin(), chars.begin() + c.chars.size()), c.chars);
      // Text is padded with spaces where voice data is padded with zeros, and the soiled block
      // must show neither old samples nor zeros here.
      EXPECT_TRUE(std::all_of(chars.begin() + c.chars.size(), chars.end(), [](char ch) { return ch == ' '; }));
      // The terminator can follow only if READ also consumed the NUL, which is not part of the
      // delivered text.
      r.read();
      EXPECT_EQ(r.block.KIND(), BLOCK_KIND::TERMINATOR);
    } else {
      // A refused length stops at 26 + 4 = 30. For HELLOX five characters are taken as text and
      // the X is read where the NUL belongs, which ends at 36.
      EXPECT_EQ(r.position(), c.stop);
    }
  }
}

// Lengths that do not suit the kind, and codes with no value. Each is refused
// right after the offending field, before anything further is read.
TEST(VocIoRead, MalformedBlocks) {
  struct Case {
    const char* what;
    VocBytes file;
    std::string outcome;
    uint32_t stop;
  };
  // The stops follow from the fields read: 27 is behind the type, 30 behind the length and 32
  // behind the time constant and packing code. A voice length counts those last two bytes, so
  // length 1 leaves 1 - 2 = -1 samples and is refused before either is read.
  const Case cases[] = {
      {"silence of length 4", VocBytes().head(3, 4).raw({1, 2, 3, 4}), "VOC_IO.DATA_ERROR in VOC_IO.READ", 30},
      {"silence of length 2", VocBytes().head(3, 2).raw({1, 2}), "VOC_IO.DATA_ERROR in VOC_IO.READ", 30},
      {"marker of length 3", VocBytes().head(4, 3).raw({1, 2, 3}), "VOC_IO.DATA_ERROR in VOC_IO.READ", 30},
      {"marker of length 1", VocBytes().head(4, 1).raw({1}), "VOC_IO.DATA_ERROR in VOC_IO.READ", 30},
      {"repeat of length 3", VocBytes().head(6, 3).raw({1, 2, 3}), "VOC_IO.DATA_ERROR in VOC_IO.READ", 30},
      {"end of repeat of length 1", VocBytes().head(7, 1).raw({0}), "VOC_IO.DATA_ERROR in VOC_IO.READ", 30},
      {"voice data of length 1", VocBytes().head(1, 1).raw({131}), "CONSTRAINT_ERROR -1 in VOC_IO.READ", 30},
      {"voice data of length 0", VocBytes().head(1, 0), "CONSTRAINT_ERROR -2 in VOC_IO.READ", 30},
      {"block type 8", VocBytes().head(8, 0), "CONSTRAINT_ERROR 8 in VOC_IO.READ", 27},
      {"block type 255", VocBytes().head(255, 0), "CONSTRAINT_ERROR 255 in VOC_IO.READ", 27},
      {"packing code 4", VocBytes().head(1, 3).raw({131, 4, 9}), "CONSTRAINT_ERROR 4 in VOC_IO.READ.THIS_PACK", 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VocBytes file = c.file;
    Reader r(file.terminator());
    r.open();
    EXPECT_EQ(r.try_read(), c.outcome);
    EXPECT_EQ(r.position(), c.stop);
  }
}

TEST(VocIoRead, EndOfRepeat) {
  Reader r(VocBytes().start_repeat(2).end_repeat().terminator());
  r.open();
  r.read();
  // Soiled after the first READ, so that the end of repeat, which has no data of its own, must
  // still replace the whole block.
  soil(r.block);
  r.read();
  EXPECT_EQ(r.block.KIND(), BLOCK_KIND::END_REPEAT);
  EXPECT_EQ(r.block.LENGTH(), 0);
}

// ---------------------------------------------------------------- truncated files

TEST(VocIoRead, FilesCutShort) {
  struct Case {
    const char* what;
    VocBytes file;  // no terminator
    int good_reads;
    std::string outcome;
  };
  // The place of the cut decides the error. A missing block type, sample, character or NUL is a
  // DATA_ERROR, while a cut inside the length or another numeric field is a STATUS_ERROR from the
  // helper that reads it.
  const Case cases[] = {
      {"no block at all", VocBytes(), 0, "VOC_IO.DATA_ERROR in VOC_IO.READ"},
      {"after a complete block", VocBytes().marker(3), 1, "VOC_IO.DATA_ERROR in VOC_IO.READ"},
      {"after a complete voice run", VocBytes().voice(131, 0, 20001), 2, "VOC_IO.DATA_ERROR in VOC_IO.READ"},
      {"right after the block type", VocBytes().raw({4}), 0, "VOC_IO.STATUS_ERROR in VOC_IO.READ.THIS_LENGTH"},
      {"inside the length", VocBytes().raw({4, 2, 0}), 0, "VOC_IO.STATUS_ERROR in VOC_IO.READ.THIS_LENGTH"},
      {"before the time constant", VocBytes().head(1, 4), 0, "VOC_IO.STATUS_ERROR in VOC_IO.READ.THIS_RATE"},
      {"before the packing code", VocBytes().head(1, 4).raw({131}), 0,
       "VOC_IO.STATUS_ERROR in VOC_IO.READ.THIS_PACK"},
      {"inside a marker number", VocBytes().head(4, 2).raw({1}), 0, "VOC_IO.STATUS_ERROR in VOC_IO.READ.THIS_2"},
      {"inside a silence length", VocBytes().head(3, 3).raw({1}), 0, "VOC_IO.STATUS_ERROR in VOC_IO.READ.THIS_2"},
      {"before a silence's time constant", VocBytes().head(3, 3).raw({1, 0}), 0,
       "VOC_IO.STATUS_ERROR in VOC_IO.READ.THIS_RATE"},
      {"inside a repeat count", VocBytes().head(6, 2), 0, "VOC_IO.STATUS_ERROR in VOC_IO.READ.THIS_2"},
      {"inside sample data", VocBytes().voice(131, 0, 10).cut(3), 0, "VOC_IO.DATA_ERROR in VOC_IO.READ.GET_SOUND"},
      {"inside a later chunk", VocBytes().voice(131, 0, 30000).cut(1), 1,
       "VOC_IO.DATA_ERROR in VOC_IO.READ.GET_SOUND"},
      {"inside a text", VocBytes().text(std::string("HELLO\0", 6)).cut(3), 0, "VOC_IO.DATA_ERROR in VOC_IO.READ"},
      {"before a text's NUL", VocBytes().text(std::string("HELLO\0", 6)).cut(1), 0,
       "VOC_IO.DATA_ERROR in VOC_IO.READ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reader r(c.file);
    r.open();
    for (int i = 0; i < c.good_reads; ++i) ASSERT_EQ(r.try_read(), "ok") << "read " << i;
    EXPECT_EQ(r.try_read(), c.outcome);
    // The failing request still takes the bytes that are there, so the position ends at the end of
    // the file.
    EXPECT_EQ(r.position(), c.file.bytes.size());
  }
}

// A short chunk leaves the record as it had become: the new rate, packing and
// length are pending, nothing of the chunk is counted as delivered, and the block
// holds what arrived with zeros after it.
TEST(VocIoRead, ShortChunkKeepsTheStateReached) {
  // The second run has 30000 samples but its last byte is gone. Its first chunk of 20000 arrives
  // whole, and the next asks for 10000 and gets 9999.
  Reader r(VocBytes().voice(131, 0, 4).voice(206, 2, 30000).cut(1));
  r.open();
  r.read();
  r.read();
  ASSERT_EQ(r.block.LENGTH(), 20000);
  soil(r.block);
  EXPECT_EQ(r.try_read(), "VOC_IO.DATA_ERROR in VOC_IO.READ.GET_SOUND");
  ASSERT_EQ(r.file.PENDING.KIND(), BLOCK_KIND::VOICE_DATA);
  EXPECT_EQ(r.file.PENDING.RATE(), 20000);
  EXPECT_EQ(r.file.PENDING.PACK(), PACKING::THIRDS);
  // GET_SOUND lowers the count only after a full read, so the 9999 samples that did arrive are not
  // subtracted.
  EXPECT_EQ(r.file.PENDING.REMAINING(), 10000);
  // The length is the one asked for, set before the read. It does not tell how many samples
  // arrived.
  ASSERT_EQ(r.block.LENGTH(), 10000);
  // The last sample that arrived: number 30002, after the 4 of the first run and the 20000 of the
  // first chunk.
  EXPECT_EQ(r.block.SAMPLES()[9998], VocBytes::sample_value(4 + 20000 + 9998));
  EXPECT_EQ(r.block.SAMPLES()[9999], 0);
  // This sample lies above LENGTH, beyond the part GET_SOUND clears after a short read, so its
  // zero must come from setting up the block.
  EXPECT_EQ(r.block.SAMPLES()[10000], 0);

  // Here the first chunk of the new run fails, with one sample of 30000 left in the file. PENDING
  // is replaced before the samples are requested, so it already shows the new rate and the full
  // count.
  Reader first(VocBytes().voice(131, 0, 4).voice(206, 2, 30000).cut(29999));
  first.open();
  first.read();
  EXPECT_EQ(first.try_read(), "VOC_IO.DATA_ERROR in VOC_IO.READ.GET_SOUND");
  EXPECT_EQ(first.file.PENDING.RATE(), 20000);
  EXPECT_EQ(first.file.PENDING.REMAINING(), 30000);
}

TEST(VocIoRead, FailureOfTheFileLayerPassesUnchanged) {
  Reader r(VocBytes().marker(3).terminator());
  r.open();
  // Set after OPEN, so that the failure hits the read of the block type and not the header.
  r.dos.fail_next(kRead, platform::dos_error::kGeneralFailure);
  EXPECT_EQ(r.try_read(), "DOS_IO.DOS_ERROR in DOS_IO.READ");
}

// The report of an unhandled error names the routine and its caller.
TEST(VocIoRead, ErrorsNameTheirRoutines) {
  Reader r(VocBytes().voice(226, 0, 1).terminator());
  r.open();
  try {
    r.read();
    FAIL() << "tc 226 accepted";
  } catch (const CONSTRAINT_ERROR& e) {
    const std::string report = rt::report_text(e);
    EXPECT_NE(report.find("   Index or Subtype out of bounds - Pos of Error Value = 33333\r\n"), std::string::npos)
        << report;
    EXPECT_NE(report.find(" In VOC_IO.READ.THIS_RATE\r\nCalled from line number "), std::string::npos) << report;
    // The trace starts with the routine that raised the error, so place 1 is its caller.
    ASSERT_GE(e.trace().depth, 2);
    EXPECT_STREQ(e.trace().places[1].name, "VOC_IO.READ");
  }
}

// ---------------------------------------------------------------- the end, and the record's state

TEST(VocIoRead, TerminatorEndsTheFileForGood) {
  // Bytes that would be refused follow the terminator.
  Reader r(VocBytes().marker(3).terminator().raw({9, 9, 9}));
  r.open();
  r.read();
  soil(r.block);
  r.read();
  ASSERT_EQ(r.block.KIND(), BLOCK_KIND::TERMINATOR);
  EXPECT_EQ(r.block.LENGTH(), 0);
  EXPECT_TRUE(r.file.AT_END);
  // The marker takes 6 bytes and the terminator 1, since READ asks for no length after a
  // terminator. The three bytes behind it stay unread.
  EXPECT_EQ(r.position(), 26u + 6u + 1u);

  const size_t requests = r.dos.calls.size();
  for (int i = 0; i < 3; ++i) {
    soil(r.block);
    r.read();
    EXPECT_EQ(r.block.KIND(), BLOCK_KIND::TERMINATOR);
    EXPECT_EQ(r.block.LENGTH(), 0);
  }
  EXPECT_EQ(r.dos.calls.size(), requests) << "no request after the end";

  VOC_IO::CLOSE(r.file);
  EXPECT_FALSE(DOS_IO::IS_OPEN(r.file.DOS_FILE));
  // CLOSE adds a terminator only to a record out of reading mode, so a file that was read gets no
  // write.
  EXPECT_TRUE(r.dos.calls_of(kWrite).empty());
  // READ tests AT_END before it asks whether the file is open, which is why this works after
  // CLOSE.
  r.read();
  EXPECT_EQ(r.block.KIND(), BLOCK_KIND::TERMINATOR);
  EXPECT_EQ(r.dos.calls.size(), requests + 1) << "only the close";
  EXPECT_EQ(outcome_of_close(r), "DOS_IO.STATUS_ERROR in DOS_IO.CLOSE");
}

TEST(VocIoRead, RecordNotReadable) {
  {
    Reader r(VocBytes().terminator());
    EXPECT_EQ(r.try_read(), "VOC_IO.STATUS_ERROR in VOC_IO.READ") << "never opened";
  }
  {
    Reader r(VocBytes().marker(1).terminator());
    r.open();
    VOC_IO::CLOSE(r.file);
    // CLOSE leaves READING true, so it is the test for an open file that refuses this READ.
    EXPECT_EQ(r.try_read(), "VOC_IO.STATUS_ERROR in VOC_IO.READ") << "closed before its end";
  }
  {
    Reader r(VocBytes().terminator());
    r.open();
    r.read();
    // READ tests READING first, so the repeated terminator is no longer delivered even though
    // AT_END is set.
    r.file.READING = false;
    EXPECT_EQ(r.try_read(), "VOC_IO.STATUS_ERROR in VOC_IO.READ") << "not in reading mode, even at the end";
  }
}

// A record out of reading mode is finished with a terminator byte on CLOSE.
TEST(VocIoClose, RecordOutOfReadingMode) {
  {
    Reader r(VocBytes().terminator());
    r.open();
    // Set by hand, because OPEN always leaves the record in reading mode.
    r.file.READING = false;
    VOC_IO::CLOSE(r.file);
    const auto writes = r.dos.calls_of(kWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].count, 1u);
    EXPECT_FALSE(DOS_IO::IS_OPEN(r.file.DOS_FILE));
  }
  {
    Reader r(VocBytes().terminator());
    r.open();
    r.file.READING = false;
    // Answers each write request with a count of 0, which CLOSE takes as a full disk, and gives no
    // answer of its own to other requests.
    r.dos.script = [](const platform::FakeDos::Call& c) -> std::optional<platform::DosReply> {
      if (c.function == kWrite) return platform::DosReply{0, false};
      return std::nullopt;
    };
    EXPECT_EQ(outcome_of_close(r), "VOC_IO.DISK_FULL in VOC_IO.CLOSE");
    // The error is raised before the DOS file is closed, so the handle is still the caller's to
    // close.
    EXPECT_TRUE(DOS_IO::IS_OPEN(r.file.DOS_FILE));
  }
}

}  // namespace
