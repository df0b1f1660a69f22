/*
 * Moves whole files between disk and memory in binary mode.
 */
#include "tests/support/file_bytes.h"

#include <fstream>
#include <iterator>

namespace program_test {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream is flushed and closed when this statement ends, before the caller
  // continues.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace program_test
