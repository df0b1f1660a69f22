// RTEXT_IO: whether input is waiting on a text file, without reading it; and the
// DOS-level record under a text file.
#pragma once

#include "dos/text_io.h"

namespace RTEXT_IO {

TEXT_IO::DOS_FILE& FCONVERT(TEXT_IO::FILE_TYPE& file);
bool KEYPRESS(TEXT_IO::FILE_TYPE& file);
bool KEYPRESS();  // the current input file

}  // namespace RTEXT_IO
