/*
 * Keeps the two standard files and the pointer to the current input, and formats text for standard
 * output. The files start closed, so INITIALIZE must run before any output, or PUT raises
 * STATUS_ERROR. The other output routines build their text and hand it to PUT, which alone calls
 * DOS.
 */
#include "dos/text_io.h"

#include <string>

#include "platform/dos/dos.h"

namespace TEXT_IO {
namespace {
FILE_TYPE standard_input;
FILE_TYPE standard_output;
FILE_TYPE* current_input = &standard_input;
}  // namespace

FILE_TYPE& STANDARD_INPUT() { return standard_input; }
FILE_TYPE& STANDARD_OUTPUT() { return standard_output; }
FILE_TYPE& CURRENT_INPUT() { return *current_input; }

void INITIALIZE() {
  standard_input = {true, {0, ACCESS::READ, SERVICE::HANDLE}};
  standard_output = {true, {1, ACCESS::WRITE, SERVICE::HANDLE}};
  current_input = &standard_input;
}

void PUT(std::string_view text) {
  ROUTINE("TEXT_IO.PUT");
  AT if (!standard_output.IS_OPEN) RAISE(STATUS_ERROR);
  while (!text.empty()) {
    // A DOS count has 16 bits, so longer text goes out in pieces: 70000 bytes become 65535 and
    // then 4465. Empty text makes no request.
    uint16_t chunk = static_cast<uint16_t>(text.size() > 0xFFFF ? 0xFFFF : text.size());
    AT platform::DosReply r = platform::dos().write(standard_output.DOS.HANDLE, text.data(), chunk);
    AT if (r.carry || r.ax != chunk) RAISE(DEVICE_ERROR);
    text.remove_prefix(chunk);
  }
}

void NEW_LINE() {
  ROUTINE("TEXT_IO.NEW_LINE");
  AT PUT("\r\n");
}

void PUT_INT(long long value) {
  ROUTINE("TEXT_IO.PUT_INT");
  AT PUT(rt::image(value));
}

void PUT_ENUM(std::string_view name) {
  ROUTINE("TEXT_IO.PUT_ENUM");
  AT PUT(name);
}

void PUT_DURATION(int32_t units) {
  ROUTINE("TEXT_IO.PUT_DURATION");
  // Ten-thousandths of a second, rounded to nearest with halves going up.
  long long n = static_cast<long long>(units) * 10000 + 2048;
  // Division truncates toward zero, so a negative n is divided as a magnitude rounded up, which
  // gives the floor. For -4096 units n is -40957952, or 9999.5 in magnitude, so r is -10000 and
  // the text shows -1.0000.
  long long r = n >= 0 ? n / 4096 : -((-n + 4095) / 4096);
  bool negative = r < 0;
  unsigned long long m = negative ? static_cast<unsigned long long>(-r) : static_cast<unsigned long long>(r);
  std::string whole = std::to_string(m / 10000);
  // Added by hand because -0.5 has a whole part of 0, which carries no sign; it uses one of the
  // seven places.
  if (negative) whole.insert(whole.begin(), '-');
  std::string frac = std::to_string(m % 10000);
  std::string text;
  if (whole.size() < 7) text.assign(7 - whole.size(), ' ');
  text += whole;
  text += '.';
  text.append(4 - frac.size(), '0');
  text += frac;
  AT PUT(text);
}

}  // namespace TEXT_IO
