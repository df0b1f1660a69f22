/*
 * Feeds the bytes through libogg's page sync, which keeps a partial page between calls, and alters
 * each completed page in place before writing it out.
 */
#include "platform/sound/ogg_serial.h"

#include <ogg/ogg.h>

#include <cstring>

namespace platform {

struct OggSerial::State {
  State() { ogg_sync_init(&sync); }
  ~State() { ogg_sync_clear(&sync); }
  ogg_sync_state sync;
};

OggSerial::OggSerial() : state_(std::make_unique<State>()) {}
OggSerial::~OggSerial() = default;

// A 28-byte header passed without its body leaves 28 here; once the body follows, pageout moves
// `returned` past both, giving 0.
int64_t OggSerial::held() const { return state_->sync.fill - state_->sync.returned; }

bool OggSerial::pass(const void* bytes, int64_t count, Out& out) {
  ogg_sync_state& sync = state_->sync;
  char* into = ogg_sync_buffer(&sync, static_cast<long>(count));
  if (!into) return false;
  std::memcpy(into, bytes, static_cast<size_t>(count));
  ogg_sync_wrote(&sync, static_cast<long>(count));
  ogg_page page;
  for (int got; (got = ogg_sync_pageout(&sync, &page)) != 0;) {
    if (got < 0) return false;  // bytes that are no page
    // Bytes 14 to 17 of a page header: the serial number, low byte first.
    for (int i = 0; i < 4; ++i) page.header[14 + i] = static_cast<unsigned char>(kSerial >> (8 * i));
    // The checksum covers the serial number, so it must come after the change.
    ogg_page_checksum_set(&page);
    // Both pointers lead into sync's own buffer, which the next pass() may move.
    if (!out.write(page.header, page.header_len) || !out.write(page.body, page.body_len)) return false;
  }
  return true;
}

}  // namespace platform
