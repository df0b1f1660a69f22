/*
 * Lists a voice file block by block and plays its sound. TAPESCAN owns the VOC_FILE and hands it
 * to HANDLE_BLOCK by reference, so the state one read leaves in it serves the next. A block's
 * report is written before its sound plays. The outcome HANDLE_BLOCK returns ends the loop, and
 * errors other than NAME_ERROR pass through to the caller.
 */
#include "tapescan/tapescan.h"

#include <string>

#include "dos/command_line.h"
#include "dos/text_io.h"
#include "speaker/voc_pc.h"
#include "voc/voc_io.h"

namespace TAPESCAN {

using VOC_DATA::BLOCK_KIND;

namespace {
// A report line put together on the stack, so that no block costs an allocation.
class LINE {
 public:
  LINE& operator<<(std::string_view text) {
    // Text beyond the 64 bytes is dropped: with 60 used, a text of 10 adds 4. size_ never exceeds
    // the array, so the subtraction cannot wrap.
    size_t n = text.size() < sizeof text_ - size_ ? text.size() : sizeof text_ - size_;
    text.copy(text_ + size_, n);
    size_ += n;
    return *this;
  }
  // The image of 3 starts with a space, hence "marker= 3".
  LINE& operator<<(long long value) { return *this << std::string_view(rt::image(value)); }
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[64];
  size_t size_ = 0;
};
}  // namespace

void PACKING_PRINTER::PUT(VOC_DATA::PACKING pack) const { TEXT_IO::PUT_ENUM(VOC_DATA::NAME(pack)); }

void DURATION_PRINTER::PUT(VOC_DATA::TIME_SPAN span) const { TEXT_IO::PUT_DURATION(span.UNITS); }

BLOCK_OUTCOME HANDLE_BLOCK(VOC_DATA::VOC_FILE& file, const FORMATTERS& formatters) {
  ROUTINE("TAPESCAN.HANDLE_BLOCK");
  VOC_DATA::VOICE_BLOCK block;
  AT VOC_IO::READ(file, block);
  // Follows the read, so the terminator still ends the last line ("\r\nmarker= 3\r\n"), while a
  // failed read adds nothing.
  AT TEXT_IO::NEW_LINE();
  switch (block.KIND()) {
    case BLOCK_KIND::TERMINATOR:
      return BLOCK_OUTCOME::FINISHED;
    case BLOCK_KIND::VOICE_DATA:
      AT TEXT_IO::PUT((LINE() << "sound " << block.LENGTH() << "@" << block.RATE() << " ").text());
      AT formatters.PACK_IO.PUT(block.PACK());
      AT VOC_PC::PLAY(block);
      break;
    case BLOCK_KIND::VOICE_CONTINUATION:
      AT TEXT_IO::PUT("voice_continuation");
      break;
    case BLOCK_KIND::SILENCE:
      AT TEXT_IO::PUT("silence ");
      AT formatters.DURATION_IO.PUT(block.SILENCE_TIME());
      AT VOC_PC::PLAY(block);
      break;
    case BLOCK_KIND::MARKER:
      AT TEXT_IO::PUT((LINE() << "marker=" << block.MARK()).text());
      break;
    case BLOCK_KIND::TEXT:
      // The view carries its length, so a NUL in the text does not end it.
      AT TEXT_IO::PUT(std::string_view(block.CHARS().data(), block.CHARS().size()));
      break;
    case BLOCK_KIND::START_REPEAT:
      AT TEXT_IO::PUT((LINE() << "start repeat " << block.REPEATS()).text());
      break;
    case BLOCK_KIND::END_REPEAT:
      AT TEXT_IO::PUT("end repeat");
      break;
  }
  return BLOCK_OUTCOME::MORE_TO_COME;
}

void TAPESCAN() {
  ROUTINE("TAPESCAN");
  VOC_DATA::VOC_FILE file;
  const FORMATTERS formatters;
  try {
    AT if (COMMAND_LINE::PARAMETER_COUNT() != 1) {
      AT TEXT_IO::PUT("usage:tapescan filename");
      AT COMMAND_LINE::HALT(1);
    }
    AT VOC_IO::OPEN(file, COMMAND_LINE::PARAMETER(1));
    AT while (HANDLE_BLOCK(file, formatters) == BLOCK_OUTCOME::MORE_TO_COME) {
    }
    // Reached only after the terminator; an exception skips it.
    AT VOC_IO::CLOSE(file);
  } catch (const VOC_IO::NAME_ERROR&) {
    AT TEXT_IO::PUT("Sorry, can't find file " + COMMAND_LINE::PARAMETER(1));
    AT COMMAND_LINE::HALT(1);
  }
}

}  // namespace TAPESCAN
