// libFuzzer target: any bytes as a voice file, opened and read to its end. Every
// input must end in a TERMINATOR block or in a named error of the system; any
// other exception, a crash, a leak or a hang is a finding. The target also traps
// when a property of the reader breaks:
// - a READ that does not end the file consumes at least one byte, so there are
//   never more READs than bytes;
// - the last byte read is the terminator's 0: nothing after it is requested;
// - after the end, READ delivers TERMINATOR without a request, also after CLOSE;
// - delivered voice data is VOICE_DATA with zeros above LENGTH.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dos/fake_dos.h"
#include "voc/voc_io.h"

namespace {

using VOC_DATA::BLOCK_KIND;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr const char* kName = "FUZZ.VOC";
  platform::FakeDos dos;
  dos.add_file(kName, std::vector<uint8_t>(data, data + size));
  platform::ScopedDos scoped(dos);

  static VOC_DATA::VOICE_BLOCK block;  // owned by the caller, reused as the lister does
  VOC_DATA::VOC_FILE file;
  try {
    VOC_IO::OPEN(file, kName);
    for (size_t reads = 0;; ++reads) {
      check(reads <= size);
      VOC_IO::READ(file, block);
      const BLOCK_KIND kind = block.KIND();
      check(kind != BLOCK_KIND::VOICE_CONTINUATION);
      if (kind == BLOCK_KIND::VOICE_DATA) {
        const auto samples = block.SAMPLES();
        check(std::all_of(samples.begin() + block.LENGTH(), samples.end(), [](uint8_t s) { return s == 0; }));
      }
      if (kind == BLOCK_KIND::TERMINATOR) break;
    }
    const uint32_t end = dos.position(file.DOS_FILE.HANDLE);
    check(end >= 1 && end <= size && data[end - 1] == 0);
    const size_t requests = dos.calls.size();
    VOC_IO::READ(file, block);
    check(block.KIND() == BLOCK_KIND::TERMINATOR && dos.calls.size() == requests);
    VOC_IO::CLOSE(file);
    VOC_IO::READ(file, block);
    check(block.KIND() == BLOCK_KIND::TERMINATOR && block.LENGTH() == 0);
  } catch (const rt::Error&) {
    // A named error: a legitimate end for a malformed file.
  }
  return 0;
}
