#include "voc/voc_io.h"

#include <cstring>

#include "dos/dos_io.h"
#include "platform/runtime/ranged.h"

namespace VOC_IO {

using VOC_DATA::BLOCK_KIND;
using VOC_DATA::BLOCK_LENGTH;
using VOC_DATA::CHUNK_LENGTH;
using VOC_DATA::MARK_NUMBER;
using VOC_DATA::PACKING;
using VOC_DATA::PENDING_VOICE;
using VOC_DATA::REPEAT_COUNT;
using VOC_DATA::SAMPLE_RATE;
using VOC_DATA::TIME_SPAN;

namespace {

// The forward distance from the end of the header to the first block.
using SKIP_DISTANCE = rt::Ranged<int32_t, 0, 65535>;

// The internal operations of READ. The first four make one read request each and
// raise STATUS_ERROR when fewer bytes arrive than they asked for.

// A 3-byte length, least significant byte first.
BLOCK_LENGTH THIS_LENGTH(VOC_FILE& FILE) {
  ROUTINE("VOC_IO.READ.THIS_LENGTH");
  uint8_t bytes[3];
  AT if (DOS_IO::READ(FILE.DOS_FILE, bytes, 3) < 3) RAISE(STATUS_ERROR);
  return BLOCK_LENGTH(bytes[0] | bytes[1] << 8 | bytes[2] << 16);
}

// A time constant tc, turned into 1000000 / (256 - tc) samples per second;
// tc 226 and above give rates beyond SAMPLE_RATE.
SAMPLE_RATE THIS_RATE(VOC_FILE& FILE) {
  ROUTINE("VOC_IO.READ.THIS_RATE");
  uint8_t tc;
  AT if (DOS_IO::READ(FILE.DOS_FILE, &tc, 1) < 1) RAISE(STATUS_ERROR);
  AT SAMPLE_RATE rate = int32_t{1000000} / (256 - int32_t{tc});
  return rate;
}

// A packing code, 0 to 3.
PACKING THIS_PACK(VOC_FILE& FILE) {
  ROUTINE("VOC_IO.READ.THIS_PACK");
  uint8_t code;
  AT if (DOS_IO::READ(FILE.DOS_FILE, &code, 1) < 1) RAISE(STATUS_ERROR);
  AT PACKING pack = VOC_DATA::TO_PACKING(code);
  return pack;
}

// A 2-byte number, 0 to 65535.
int32_t THIS_2(VOC_FILE& FILE) {
  ROUTINE("VOC_IO.READ.THIS_2");
  uint8_t bytes[2];
  AT if (DOS_IO::READ(FILE.DOS_FILE, bytes, 2) < 2) RAISE(STATUS_ERROR);
  return bytes[0] | bytes[1] << 8;
}

// The next chunk of the pending voice run, read straight into BLOCK with one
// request. A short read leaves REMAINING as it was.
void GET_SOUND(VOC_FILE& FILE, VOICE_BLOCK& BLOCK) {
  ROUTINE("VOC_IO.READ.GET_SOUND");
  PENDING_VOICE& pending = FILE.PENDING;
  AT const int32_t remaining = pending.REMAINING();
  const uint16_t n = static_cast<uint16_t>(remaining < MAX_CHUNK ? remaining : MAX_CHUNK);
  AT BLOCK.SET_VOICE(BLOCK_KIND::VOICE_DATA, n, pending.RATE(), pending.PACK());
  uint8_t* samples = BLOCK.SAMPLES().data();
  AT const uint16_t got = DOS_IO::READ(FILE.DOS_FILE, samples, n);
  if (got < n) {
    // The entries the file did not fill keep their starting value.
    std::memset(samples + got, 0, n - got);
    RAISE(DATA_ERROR);
  }
  AT pending.REMAINING() = remaining - n;
}

}  // namespace

void OPEN(VOC_FILE& FILE, std::string_view NAME) {
  ROUTINE("VOC_IO.OPEN");
  try {
    AT DOS_IO::OPEN(FILE.DOS_FILE, NAME);
  } catch (const DOS_IO::NAME_ERROR&) {
    RAISE(NAME_ERROR);
  }
  AT FILE.READING = true;

  uint8_t header[HEADER_SIZE];
  AT if (DOS_IO::READ(FILE.DOS_FILE, header, HEADER_SIZE) < HEADER_SIZE) {
    AT DOS_IO::CLOSE(FILE.DOS_FILE);
    RAISE(DATA_ERROR);
  }
  // The check word is 1233h minus the version, taken byte by byte as signed
  // differences with no borrow: a version byte above 12h or 33h matches no check
  // byte at all.
  AT if (header[25] != 0x12 - header[23]) RAISE(DATA_ERROR);
  AT if (header[24] != 0x33 - header[22]) RAISE(DATA_ERROR);

  const int32_t data_offset = header[20] | header[21] << 8;
  if (data_offset != HEADER_SIZE) {
    AT const SKIP_DISTANCE distance = data_offset - HEADER_SIZE;
    AT DOS_IO::SKIP(FILE.DOS_FILE, static_cast<uint16_t>(distance.value()));
  }
  AT FILE.PENDING = PENDING_VOICE();
}

void CLOSE(VOC_FILE& FILE) {
  ROUTINE("VOC_IO.CLOSE");
  if (!FILE.READING) {
    // A written file is finished with a terminator block.
    const uint8_t terminator = VOC_DATA::CODE(BLOCK_KIND::TERMINATOR);
    AT if (DOS_IO::WRITE(FILE.DOS_FILE, &terminator, 1) < 1) RAISE(DISK_FULL);
  }
  AT DOS_IO::CLOSE(FILE.DOS_FILE);
}

void READ(VOC_FILE& FILE, VOICE_BLOCK& BLOCK) {
  ROUTINE("VOC_IO.READ");
  AT if (!FILE.READING) RAISE(STATUS_ERROR);
  if (FILE.AT_END) {
    BLOCK.SET_TERMINATOR();
    return;
  }
  AT if (!DOS_IO::IS_OPEN(FILE.DOS_FILE)) RAISE(STATUS_ERROR);

  // The rest of a long voice run comes before any further block header.
  if (FILE.PENDING.KIND() == BLOCK_KIND::VOICE_DATA && FILE.PENDING.REMAINING() > 0) {
    AT GET_SOUND(FILE, BLOCK);
    return;
  }

  uint8_t type;
  AT if (DOS_IO::READ(FILE.DOS_FILE, &type, 1) < 1) RAISE(DATA_ERROR);
  AT const BLOCK_KIND kind = VOC_DATA::TO_BLOCK_KIND(type);

  switch (kind) {
    case BLOCK_KIND::TERMINATOR:
      FILE.AT_END = true;
      BLOCK.SET_TERMINATOR();
      break;

    case BLOCK_KIND::VOICE_DATA: {
      AT const BLOCK_LENGTH samples = THIS_LENGTH(FILE) - 2;
      AT const SAMPLE_RATE rate = THIS_RATE(FILE);
      AT const PACKING pack = THIS_PACK(FILE);
      FILE.PENDING = PENDING_VOICE(rate, pack, samples);
      AT GET_SOUND(FILE, BLOCK);
      break;
    }

    case BLOCK_KIND::VOICE_CONTINUATION:
      AT if (FILE.PENDING.KIND() == BLOCK_KIND::TERMINATOR) RAISE(DATA_ERROR);
      AT FILE.PENDING.REMAINING() = THIS_LENGTH(FILE);
      AT GET_SOUND(FILE, BLOCK);
      break;

    case BLOCK_KIND::SILENCE: {
      AT if (THIS_LENGTH(FILE) != 3) RAISE(DATA_ERROR);
      AT const int32_t n = THIS_2(FILE);
      AT const SAMPLE_RATE rate = THIS_RATE(FILE);
      // (n + 1) / RATE seconds: n as a time span, plus one second, over the rate.
      const int32_t units = (n * TIME_SPAN::UNITS_PER_SECOND + TIME_SPAN::UNITS_PER_SECOND) / rate;
      BLOCK.SET_SILENCE(TIME_SPAN{units});
      break;
    }

    case BLOCK_KIND::MARKER: {
      AT if (THIS_LENGTH(FILE) != 2) RAISE(DATA_ERROR);
      AT const MARK_NUMBER mark = THIS_2(FILE);
      BLOCK.SET_MARKER(mark);
      break;
    }

    case BLOCK_KIND::TEXT: {
      AT const CHUNK_LENGTH n = THIS_LENGTH(FILE) - 1;
      BLOCK.SET_TEXT(n);
      char* chars = BLOCK.CHARS().data();
      AT const uint16_t got = DOS_IO::READ(FILE.DOS_FILE, chars, n);
      if (got < n) {
        std::memset(chars + got, ' ', n - got);
        RAISE(DATA_ERROR);
      }
      uint8_t nul;
      AT if (DOS_IO::READ(FILE.DOS_FILE, &nul, 1) < 1 || nul != 0) RAISE(DATA_ERROR);
      break;
    }

    case BLOCK_KIND::START_REPEAT: {
      AT if (THIS_LENGTH(FILE) != 2) RAISE(DATA_ERROR);
      AT const REPEAT_COUNT repeats = THIS_2(FILE);
      BLOCK.SET_START_REPEAT(repeats);
      break;
    }

    case BLOCK_KIND::END_REPEAT:
      AT if (THIS_LENGTH(FILE) != 0) RAISE(DATA_ERROR);
      BLOCK.SET_END_REPEAT();
      break;
  }
}

}  // namespace VOC_IO
