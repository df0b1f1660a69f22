// Whole files as bytes, for the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace program_test {

// The file's bytes; none when it cannot be read.
std::string slurp(const std::string& path);
// Writes `bytes` to the file at `path`, replacing what it held.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace program_test
