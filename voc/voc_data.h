// VOC_DATA: the vocabulary that the voice-file reader, the lister and the playback
// share: the block kinds and packing codes of a Creative Voice File, the number
// types, and VOICE_BLOCK, the record in which one block travels from VOC_IO.READ
// to its users. Also the reader's own file record VOC_FILE (reached as
// VOC_IO::VOC_FILE as well) with its PENDING_VOICE.
//
// The module keeps no state. Its conversions behave like checks of the language:
// a failing one raises CONSTRAINT_ERROR on the caller's current line (they open no
// routine of their own), so the unhandled-error report names the statement that
// converted or read the field.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "dos/dos_io.h"
#include "platform/runtime/errors.h"
#include "platform/runtime/ranged.h"

namespace VOC_DATA {

// The most samples or characters that one VOICE_BLOCK carries.
inline constexpr int MAX_CHUNK = 20000;

// Block kinds; the file code of each value is its position.
enum class BLOCK_KIND : uint8_t {
  TERMINATOR = 0,
  VOICE_DATA = 1,
  VOICE_CONTINUATION = 2,
  SILENCE = 3,
  MARKER = 4,
  TEXT = 5,
  START_REPEAT = 6,
  END_REPEAT = 7,
};

// Packing codes of sample data; the file code of each value is its position.
enum class PACKING : uint8_t {
  UNPACKED = 0,
  HALVED = 1,
  THIRDS = 2,
  QUARTERED = 3,
};

// Samples per second. 3906 is what time constant 0 gives.
using SAMPLE_RATE = rt::Ranged<int16_t, 3906, 32767>;
// A block length as the file stores it in three bytes.
using BLOCK_LENGTH = rt::Ranged<int32_t, 0, 16777215>;
// The count of valid samples or characters in a VOICE_BLOCK.
using CHUNK_LENGTH = rt::Ranged<uint16_t, 0, MAX_CHUNK>;
// A marker number and a repeat count, as stored in the file.
using MARK_NUMBER = rt::Ranged<int32_t, 1, 65534>;
using REPEAT_COUNT = rt::Ranged<int32_t, 1, 65535>;

// A time span in seconds, fixed point with a resolution of exactly 1/4096 s, held
// as a signed 32-bit count of 1/4096-second units (the unit of the clock).
struct TIME_SPAN {
  static constexpr int32_t UNITS_PER_SECOND = 4096;
  int32_t UNITS = 0;

  friend constexpr bool operator==(TIME_SPAN, TIME_SPAN) = default;
  friend constexpr auto operator<=>(TIME_SPAN, TIME_SPAN) = default;
};

// File code to value: codes 0 to 7 and 0 to 3; any other code raises
// CONSTRAINT_ERROR carrying the code.
inline BLOCK_KIND TO_BLOCK_KIND(int code) {
  if (code < 0 || code > 7) throw CONSTRAINT_ERROR(code);
  return static_cast<BLOCK_KIND>(code);
}
inline PACKING TO_PACKING(int code) {
  if (code < 0 || code > 3) throw CONSTRAINT_ERROR(code);
  return static_cast<PACKING>(code);
}

// Value to file code: the position.
constexpr uint8_t CODE(BLOCK_KIND kind) noexcept { return static_cast<uint8_t>(kind); }
constexpr uint8_t CODE(PACKING pack) noexcept { return static_cast<uint8_t>(pack); }

// Printed names: the literals in upper case ("VOICE_DATA", "HALVED", ...).
const char* NAME(BLOCK_KIND kind) noexcept;
const char* NAME(PACKING pack) noexcept;

// One block as VOC_IO.READ delivers it: a record whose discriminant KIND decides
// which fields exist. Fields of a kind can be read (and written) only while the
// block holds that kind; anything else raises CONSTRAINT_ERROR carrying the
// position of the kind found:
//
//   KIND                          fields after LENGTH
//   VOICE_DATA, VOICE_CONTINUATION RATE, PACK, SAMPLES
//   SILENCE                       SILENCE_TIME
//   MARKER                        MARK
//   TEXT                          CHARS
//   START_REPEAT                  REPEATS
//   TERMINATOR, END_REPEAT        none
//
// LENGTH exists in every kind: the valid bytes of SAMPLES for voice data, the
// valid characters of CHARS for a text, 0 as the reader delivers any other kind.
//
// SAMPLES and CHARS are 0-based views of MAX_CHUNK entries: entry i of the record
// (numbered 1 to MAX_CHUNK) is SAMPLES()[i - 1]. The view is not range checked;
// LENGTH is, on every store.
//
// A VOICE_BLOCK is a plain value of fixed size (one buffer of MAX_CHUNK bytes that
// SAMPLES and CHARS share), owned by the caller and filled in place. The SET_
// operations replace the whole value, kind included, without allocating; a
// default-constructed block is a TERMINATOR with LENGTH 1 and nothing else set.
class VOICE_BLOCK {
 public:
  VOICE_BLOCK() noexcept : kind_(BLOCK_KIND::TERMINATOR), length_(1) {}

  BLOCK_KIND KIND() const noexcept { return kind_; }
  CHUNK_LENGTH& LENGTH() noexcept { return length_; }
  CHUNK_LENGTH LENGTH() const noexcept { return length_; }

  SAMPLE_RATE& RATE() { voice(); return rate_; }
  SAMPLE_RATE RATE() const { voice(); return rate_; }
  PACKING& PACK() { voice(); return pack_; }
  PACKING PACK() const { voice(); return pack_; }
  std::span<uint8_t, MAX_CHUNK> SAMPLES() { voice(); return std::span<uint8_t, MAX_CHUNK>(data_, MAX_CHUNK); }
  std::span<const uint8_t, MAX_CHUNK> SAMPLES() const {
    voice(); return std::span<const uint8_t, MAX_CHUNK>(data_, MAX_CHUNK);
  }

  TIME_SPAN& SILENCE_TIME() { only(BLOCK_KIND::SILENCE); return silence_time_; }
  TIME_SPAN SILENCE_TIME() const { only(BLOCK_KIND::SILENCE); return silence_time_; }

  MARK_NUMBER& MARK() { only(BLOCK_KIND::MARKER); return mark_; }
  MARK_NUMBER MARK() const { only(BLOCK_KIND::MARKER); return mark_; }

  std::span<char, MAX_CHUNK> CHARS() {
    only(BLOCK_KIND::TEXT); return std::span<char, MAX_CHUNK>(reinterpret_cast<char*>(data_), MAX_CHUNK);
  }
  std::span<const char, MAX_CHUNK> CHARS() const {
    only(BLOCK_KIND::TEXT); return std::span<const char, MAX_CHUNK>(reinterpret_cast<const char*>(data_), MAX_CHUNK);
  }

  REPEAT_COUNT& REPEATS() { only(BLOCK_KIND::START_REPEAT); return repeats_; }
  REPEAT_COUNT REPEATS() const { only(BLOCK_KIND::START_REPEAT); return repeats_; }

  // Whole-value replacements. SET_VOICE sets the samples above LENGTH to 0 and
  // SET_TEXT the characters above LENGTH to spaces; the first LENGTH entries are
  // left for the caller to fill (the reader reads them straight from the file), so
  // no byte is written twice. KIND for SET_VOICE is VOICE_DATA or
  // VOICE_CONTINUATION.
  void SET_TERMINATOR() noexcept { set_kind(BLOCK_KIND::TERMINATOR); }
  void SET_END_REPEAT() noexcept { set_kind(BLOCK_KIND::END_REPEAT); }
  void SET_VOICE(BLOCK_KIND kind, CHUNK_LENGTH length, SAMPLE_RATE rate, PACKING pack) {
    if (kind != BLOCK_KIND::VOICE_DATA && kind != BLOCK_KIND::VOICE_CONTINUATION) throw CONSTRAINT_ERROR(CODE(kind));
    kind_ = kind;
    length_ = length;
    rate_ = rate;
    pack_ = pack;
    std::memset(data_ + length_, 0, MAX_CHUNK - length_);
  }
  void SET_SILENCE(TIME_SPAN time) noexcept {
    set_kind(BLOCK_KIND::SILENCE);
    silence_time_ = time;
  }
  void SET_MARKER(MARK_NUMBER mark) noexcept {
    set_kind(BLOCK_KIND::MARKER);
    mark_ = mark;
  }
  void SET_TEXT(CHUNK_LENGTH length) noexcept {
    kind_ = BLOCK_KIND::TEXT;
    length_ = length;
    std::memset(data_ + length_, ' ', MAX_CHUNK - length_);
  }
  void SET_START_REPEAT(REPEAT_COUNT repeats) noexcept {
    set_kind(BLOCK_KIND::START_REPEAT);
    repeats_ = repeats;
  }

 private:
  void voice() const {
    if (kind_ != BLOCK_KIND::VOICE_DATA && kind_ != BLOCK_KIND::VOICE_CONTINUATION) throw CONSTRAINT_ERROR(CODE(kind_));
  }
  void only(BLOCK_KIND kind) const {
    if (kind_ != kind) throw CONSTRAINT_ERROR(CODE(kind_));
  }
  // The kinds without a buffer: LENGTH 0, as the reader delivers them.
  void set_kind(BLOCK_KIND kind) noexcept {
    kind_ = kind;
    length_ = CHUNK_LENGTH();
  }

  BLOCK_KIND kind_;
  CHUNK_LENGTH length_;
  SAMPLE_RATE rate_;
  PACKING pack_ = PACKING::UNPACKED;
  TIME_SPAN silence_time_;
  MARK_NUMBER mark_;
  REPEAT_COUNT repeats_;
  uint8_t data_[MAX_CHUNK];  // SAMPLES or CHARS
};

// The voice data announced by a block header and not yet delivered. KIND is
// TERMINATOR until the first voice data block of the file has been read, then
// VOICE_DATA for good: RATE and PACK of the most recent voice data block, and
// REMAINING, the sample bytes of the current run still in the file (0 once the run
// has been delivered). RATE, PACK and REMAINING exist only for KIND VOICE_DATA;
// anything else raises CONSTRAINT_ERROR carrying the position of the kind found.
class PENDING_VOICE {
 public:
  // No voice data seen yet.
  constexpr PENDING_VOICE() noexcept = default;
  // A run of voice data.
  PENDING_VOICE(SAMPLE_RATE rate, PACKING pack, BLOCK_LENGTH remaining) noexcept
      : kind_(BLOCK_KIND::VOICE_DATA), rate_(rate), pack_(pack), remaining_(remaining) {}

  BLOCK_KIND KIND() const noexcept { return kind_; }
  SAMPLE_RATE RATE() const { voice(); return rate_; }
  PACKING PACK() const { voice(); return pack_; }
  BLOCK_LENGTH& REMAINING() { voice(); return remaining_; }
  BLOCK_LENGTH REMAINING() const { voice(); return remaining_; }

 private:
  void voice() const {
    if (kind_ != BLOCK_KIND::VOICE_DATA) throw CONSTRAINT_ERROR(CODE(kind_));
  }

  BLOCK_KIND kind_ = BLOCK_KIND::TERMINATOR;
  SAMPLE_RATE rate_;
  PACKING pack_ = PACKING::UNPACKED;
  BLOCK_LENGTH remaining_;
};

// The reader's file record, owned by the caller and passed to every operation of
// VOC_IO. A new record is not open, in reading mode, not at the end, with no voice
// data pending.
struct VOC_FILE {
  DOS_IO::FILE_TYPE DOS_FILE;  // touched only by VOC_IO
  bool READING = true;         // nothing in this system sets it false
  bool AT_END = false;         // set by reading the terminator; never cleared
  PENDING_VOICE PENDING;
};

}  // namespace VOC_DATA
