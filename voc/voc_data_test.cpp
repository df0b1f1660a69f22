/*
 * Checks the value rules of the voice-file vocabulary: code conversions, the state of new records,
 * and which fields a block offers for its kind. The tests drive VOICE_BLOCK through its SET_
 * operations and then read it back, with no file or DOS layer involved. Refusals are checked
 * through outcome, which runs a lambda and gives "ok" or the error's name and number as text, so a
 * test pins both the exception and the value it carries.
 */
#include "voc/voc_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/voc_bytes.h"

namespace {

using namespace VOC_DATA;
using voc_test::outcome;

TEST(VocData, BlockKindCodesAndNames) {
  const char* names[] = {"TERMINATOR", "VOICE_DATA",   "VOICE_CONTINUATION", "SILENCE",
                         "MARKER",     "TEXT",         "START_REPEAT",       "END_REPEAT"};
  // Runs each code to its value and back, so reordering the enumerators or the names array breaks
  // the test.
  for (int code = 0; code < 8; ++code) {
    BLOCK_KIND kind = TO_BLOCK_KIND(code);
    EXPECT_EQ(CODE(kind), code);
    EXPECT_STREQ(NAME(kind), names[code]);
  }
  // 8 is the first code past END_REPEAT and 255 the largest a single byte can hold.
  for (int code : {8, 255}) {
    EXPECT_EQ(outcome([&] { TO_BLOCK_KIND(code); }), "CONSTRAINT_ERROR " + std::to_string(code) + " in ?");
  }
}

TEST(VocData, PackingCodesAndNames) {
  const char* names[] = {"UNPACKED", "HALVED", "THIRDS", "QUARTERED"};
  for (int code = 0; code < 4; ++code) {
    PACKING pack = TO_PACKING(code);
    EXPECT_EQ(CODE(pack), code);
    EXPECT_STREQ(NAME(pack), names[code]);
  }
  for (int code : {4, 255}) {
    EXPECT_EQ(outcome([&] { TO_PACKING(code); }), "CONSTRAINT_ERROR " + std::to_string(code) + " in ?");
  }
}

TEST(VocData, NewRecords) {
  VOICE_BLOCK block;
  EXPECT_EQ(block.KIND(), BLOCK_KIND::TERMINATOR);
  // Only a newly constructed block has LENGTH 1; SET_TERMINATOR gives the same kind with LENGTH 0.
  EXPECT_EQ(block.LENGTH(), 1);

  VOC_FILE file;
  EXPECT_FALSE(DOS_IO::IS_OPEN(file.DOS_FILE));
  EXPECT_TRUE(file.READING);
  EXPECT_FALSE(file.AT_END);
  EXPECT_EQ(file.PENDING.KIND(), BLOCK_KIND::TERMINATOR);
  // The pending record starts as TERMINATOR, whose position is 0, and that is the number the error
  // carries.
  EXPECT_EQ(outcome([&] { (void)file.PENDING.REMAINING(); }), "CONSTRAINT_ERROR 0 in ?");
}

// Every field of every kind: readable only while the block holds that kind, and
// the refusal carries the position of the kind found.
TEST(VocData, KindFieldsExistOnlyForTheirKinds) {
  // FIELDS comes last and so equals the number of real fields, 7, which bounds the loop below.
  enum Field { RATE, PACK, SAMPLES, SILENCE_TIME, MARK, CHARS, REPEATS, FIELDS };
  struct Case {
    BLOCK_KIND kind;
    std::vector<Field> fields;
  };
  const Case cases[] = {
      {BLOCK_KIND::TERMINATOR, {}},
      {BLOCK_KIND::VOICE_DATA, {RATE, PACK, SAMPLES}},
      {BLOCK_KIND::VOICE_CONTINUATION, {RATE, PACK, SAMPLES}},
      {BLOCK_KIND::SILENCE, {SILENCE_TIME}},
      {BLOCK_KIND::MARKER, {MARK}},
      {BLOCK_KIND::TEXT, {CHARS}},
      {BLOCK_KIND::START_REPEAT, {REPEATS}},
      {BLOCK_KIND::END_REPEAT, {}},
  };
  // One block serves all cases, so values from earlier kinds linger in it: at MARKER the stored
  // rate is still 8000, and only the kind check keeps RATE from returning it.
  VOICE_BLOCK block;
  for (const Case& c : cases) {
    SCOPED_TRACE(NAME(c.kind));
    switch (c.kind) {
      case BLOCK_KIND::TERMINATOR: block.SET_TERMINATOR(); break;
      case BLOCK_KIND::VOICE_DATA:
      case BLOCK_KIND::VOICE_CONTINUATION: block.SET_VOICE(c.kind, 3, 8000, PACKING::THIRDS); break;
      case BLOCK_KIND::SILENCE: block.SET_SILENCE(TIME_SPAN{100}); break;
      case BLOCK_KIND::MARKER: block.SET_MARKER(7); break;
      case BLOCK_KIND::TEXT: block.SET_TEXT(2); break;
      case BLOCK_KIND::START_REPEAT: block.SET_START_REPEAT(9); break;
      case BLOCK_KIND::END_REPEAT: block.SET_END_REPEAT(); break;
    }
    // The const reference selects the read-only accessors, which repeat the kind check separately
    // from the writable ones.
    const VOICE_BLOCK& view = block;
    for (int f = 0; f < FIELDS; ++f) {
      const bool present = std::find(c.fields.begin(), c.fields.end(), f) != c.fields.end();
      std::string got = outcome([&] {
        switch (f) {
          case RATE: EXPECT_EQ(view.RATE(), 8000); break;
          case PACK: EXPECT_EQ(view.PACK(), PACKING::THIRDS); break;
          case SAMPLES: (void)view.SAMPLES(); break;
          case SILENCE_TIME: EXPECT_EQ(view.SILENCE_TIME().UNITS, 100); break;
          case MARK: EXPECT_EQ(view.MARK(), 7); break;
          case CHARS: (void)view.CHARS(); break;
          case REPEATS: EXPECT_EQ(view.REPEATS(), 9); break;
        }
      });
      // A TEXT block, for example, answers "ok" for CHARS but "CONSTRAINT_ERROR 5" for RATE, 5
      // being the position of TEXT.
      EXPECT_EQ(got, present ? "ok" : "CONSTRAINT_ERROR " + std::to_string(CODE(c.kind)) + " in ?") << "field " << f;
    }
  }
}

// A whole-value replacement leaves nothing of the earlier contents beyond LENGTH.
TEST(VocData, ReplacementFillsEntriesAboveLength) {
  VOICE_BLOCK block;
  block.SET_TEXT(MAX_CHUNK);
  // SAMPLES and CHARS share one buffer, so filling it with 'x' makes sure that the zeros found
  // after SET_VOICE were written by it. Entries 0 to 4 are left out of the check because SET_VOICE
  // leaves them to the caller.
  std::fill(block.CHARS().begin(), block.CHARS().end(), 'x');
  block.SET_VOICE(BLOCK_KIND::VOICE_DATA, 5, 8000, PACKING::UNPACKED);
  EXPECT_TRUE(std::all_of(block.SAMPLES().begin() + 5, block.SAMPLES().end(), [](uint8_t s) { return s == 0; }));

  // Overwrites the zeros with a byte that is neither 0 nor a space before the same check of
  // SET_TEXT.
  std::fill(block.SAMPLES().begin(), block.SAMPLES().end(), 0xEE);
  block.SET_TEXT(5);
  EXPECT_EQ(block.LENGTH(), 5);
  EXPECT_TRUE(std::all_of(block.CHARS().begin() + 5, block.CHARS().end(), [](char ch) { return ch == ' '; }));

  block.SET_SILENCE(TIME_SPAN{4096});
  EXPECT_EQ(block.KIND(), BLOCK_KIND::SILENCE);
  EXPECT_EQ(block.LENGTH(), 0);
  // The rate stored by SET_VOICE is still in the object, but the kind is now SILENCE, position 3,
  // so reading it is refused.
  EXPECT_EQ(outcome([&] { (void)block.RATE(); }), "CONSTRAINT_ERROR 3 in ?");
}

// The playback rewrites SAMPLES, LENGTH and PACK in place; LENGTH keeps its range.
TEST(VocData, VoiceFieldsAreWritableInPlace) {
  VOICE_BLOCK block;
  block.SET_VOICE(BLOCK_KIND::VOICE_DATA, 7, 8000, PACKING::UNPACKED);
  block.SAMPLES()[0] = 0x11;
  // Storing LENGTH changes the count alone; the samples above it are cleared only by SET_VOICE.
  block.LENGTH() = 3;
  block.PACK() = PACKING::HALVED;
  EXPECT_EQ(block.SAMPLES()[0], 0x11);
  EXPECT_EQ(block.LENGTH(), 3);
  EXPECT_EQ(block.PACK(), PACKING::HALVED);
  EXPECT_EQ(outcome([&] { block.LENGTH() = MAX_CHUNK + 1; }), "CONSTRAINT_ERROR 20001 in ?");
  // The range check comes before the store, so the refused 20001 leaves the earlier 3 in place.
  EXPECT_EQ(block.LENGTH(), 3);
  // SET_VOICE checks the kind before it assigns anything, so a refused call leaves the block as it
  // was.
  EXPECT_EQ(outcome([&] { block.SET_VOICE(BLOCK_KIND::SILENCE, 1, 8000, PACKING::UNPACKED); }),
            "CONSTRAINT_ERROR 3 in ?");
}

}  // namespace
