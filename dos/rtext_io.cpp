/*
 * Each poll checks that the file is open and not write-only, then makes a single DOS request,
 * chosen by the file's service, and takes bit 0 of the answer as the result.
 */
#include "dos/rtext_io.h"

#include "platform/dos/dos.h"

namespace RTEXT_IO {

TEXT_IO::DOS_FILE& FCONVERT(TEXT_IO::FILE_TYPE& file) { return file.DOS; }

bool KEYPRESS(TEXT_IO::FILE_TYPE& file) {
  ROUTINE("RTEXT_IO.KEYPRESS");
  AT if (!file.IS_OPEN) RAISE(TEXT_IO::STATUS_ERROR);
  TEXT_IO::DOS_FILE& f = FCONVERT(file);
  AT if (f.MODE == TEXT_IO::ACCESS::WRITE) RAISE(TEXT_IO::MODE_ERROR);
  if (f.SERVED == TEXT_IO::SERVICE::CONSOLE) {
    AT return (platform::dos().console_input_status() & 1) != 0;
  }
  AT platform::DosReply r = platform::dos().input_status(f.HANDLE);
  if (r.carry) {
    // Error 5 counts as a wrong mode; other codes, such as 6 for an invalid handle, end as
    // USE_ERROR.
    AT if (r.ax == platform::dos_error::kAccessDenied) RAISE(TEXT_IO::MODE_ERROR);
    AT RAISE(TEXT_IO::USE_ERROR);
  }
  return (r.ax & 1) != 0;
}

bool KEYPRESS() {
  ROUTINE("RTEXT_IO.KEYPRESS");
  AT return KEYPRESS(TEXT_IO::CURRENT_INPUT());
}

}  // namespace RTEXT_IO
