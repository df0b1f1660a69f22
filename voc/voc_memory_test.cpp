// The reader holds one VOICE_BLOCK and nothing more, whatever the length of the
// file: every operator new of this test program is counted, and reading the
// longest voice block a file can hold must not make one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "tests/support/voc_bytes.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace VOC_DATA;
using voc_test::Reader;
using voc_test::VocBytes;

TEST(VocIoMemory, LongestVoiceBlockWithoutAllocation) {
  constexpr uint32_t kSamples = 16777215 - 2;  // the largest length field, less rate and packing
  VocBytes file;
  file.voice(131, 0, kSamples).terminator();
  auto r = std::make_unique<Reader>(file);
  r->open();
  r->dos.calls.reserve(4096);  // the fake's own record of the requests

  const long before = allocations;
  long chunks = 0;
  long long samples = 0;
  for (;;) {
    r->read();
    if (r->block.KIND() == BLOCK_KIND::TERMINATOR) break;
    ++chunks;
    samples += r->block.LENGTH();
  }
  EXPECT_EQ(allocations - before, 0);
  EXPECT_EQ(chunks, (kSamples + MAX_CHUNK - 1) / MAX_CHUNK);
  EXPECT_EQ(samples, kSamples);
  // All the reader keeps: one block of MAX_CHUNK samples and a small record.
  EXPECT_LT(sizeof(VOICE_BLOCK), static_cast<size_t>(MAX_CHUNK) + 64);
  EXPECT_LT(sizeof(VOC_FILE), 64u);
}

}  // namespace
