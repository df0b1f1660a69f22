#include "converter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace signflip {
namespace {

// Message texts: %s stands for a file name (or the version), \n for a line end, which is
// written as CR LF.
constexpr std::string_view kUsage =
    "\tsignflip version %s\n"
    "\tusage: snd_in_file snd_out_file\n"
    "\tThis will convert MAC & ATARI sounds to AMIGA sounds.\n"
    "\tOr it will convert AMIGA sounds to MAC & ATARI sounds.\n"
    "\tNote: cannot handle compressed sounds & ignores header data.\n";
constexpr std::string_view kNotFound = "Can't find the soundfile %s -- sorry.\n";
constexpr std::string_view kCantOpenInput = "Sorry -- can't open input file: %s.\n";
constexpr std::string_view kSameFile = "Sorry -- input and output are the same file: %s.\n";
constexpr std::string_view kCantOpenOutput = "Sorry -- can't open output file: %s.\n";
constexpr std::string_view kInUse = "Sorry -- output file is in use: %s.\n";
constexpr std::string_view kCantRead = "Sorry -- can't read input file: %s.\n";
constexpr std::string_view kCantWrite = "Sorry -- can't write output file: %s.\n";

// Bytes read and converted in one go, small enough to be converted while still in the cache.
constexpr std::size_t kPiece = std::size_t{1} << 20;
// The largest single write request; the host moves at most about 2 GiB per call anyway.
constexpr std::uint64_t kLargestWrite = std::uint64_t{1} << 30;
// Files from this size on are read by several readers at once, each into its own slice of the
// buffer: faulting in and filling fresh memory is the bulk of the work, and one core alone
// cannot keep up with the copy that writing the output costs anyway.
constexpr std::uint64_t kParallelFrom = std::uint64_t{8} << 20;
constexpr unsigned kMostReaders = 4;
constexpr std::uint64_t kSliceAlignment = std::uint64_t{2} << 20;  // one huge page

void say(System& system, std::string_view text, std::string_view name = {}) {
  std::string line;
  line.reserve(text.size() + name.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      line += "\r\n";
    } else if (text.substr(i, 2) == "%s") {
      line += name;
      ++i;
    } else {
      line += text[i];
    }
  }
  system.print(line);
}

bool same_file(const FileInfo& a, const FileInfo& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Reads bytes [begin, end) of the file into the same positions of the buffer and converts them.
// False when the file delivers fewer bytes or a read fails.
bool load_slice(System& system, int fd, std::uint8_t* buffer, std::uint64_t begin,
                std::uint64_t end) {
  while (begin < end) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(end - begin, kPiece));
    const std::int64_t got = system.read_at(fd, buffer + begin, want, begin);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    flip_signs({buffer + begin, static_cast<std::size_t>(got)});
    begin += static_cast<std::uint64_t>(got);
  }
  return true;
}

// Fills the buffer with the first size bytes of the file, converted.
bool load_converted(System& system, int fd, std::uint8_t* buffer, std::uint64_t size) {
  if (size == 0) return true;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t readers = size >= kParallelFrom ? std::min(cores, kMostReaders) : 1;
  std::uint64_t slice = (size + readers - 1) / readers;
  slice = (slice + kSliceAlignment - 1) / kSliceAlignment * kSliceAlignment;
  const std::uint64_t slices = (size + slice - 1) / slice;

  std::vector<char> complete(slices, 0);
  const auto load = [&](std::uint64_t i) {
    complete[i] = load_slice(system, fd, buffer, i * slice, std::min(size, (i + 1) * slice));
  };
  std::vector<std::thread> workers;
  workers.reserve(slices - 1);
  for (std::uint64_t i = 1; i < slices; ++i) {
    try {
      workers.emplace_back(load, i);
    } catch (const std::system_error&) {
      load(i);  // no thread to be had: this one reads the slice itself
    }
  }
  load(0);
  for (auto& worker : workers) worker.join();
  return std::all_of(complete.begin(), complete.end(), [](char c) { return c != 0; });
}

// Writes the whole buffer. False when a write fails or moves nothing.
bool store(System& system, int fd, const std::uint8_t* buffer, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    const auto want = static_cast<std::size_t>(std::min(size - done, kLargestWrite));
    const std::int64_t got = system.write(fd, buffer + done, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::uint64_t>(got);
  }
  return true;
}

}  // namespace

void flip_signs(std::span<std::uint8_t> bytes) {
  // Adding 128 modulo 256 flips the top bit of a byte, so eight bytes are done at a time with
  // one exclusive or.
  constexpr std::uint64_t kTopBits = 0x8080808080808080;
  std::uint8_t* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    word ^= kTopBits;
    std::memcpy(p + i, &word, 8);
  }
  for (; i < n; ++i) p[i] = static_cast<std::uint8_t>(p[i] + 128);
}

int run(System& system, std::span<const char* const> words) {
  if (words.size() < 2) {
    say(system, kUsage, kVersion);
    return kFailure;
  }
  const char* const input_name = words[0];
  const char* const output_name = words[1];

  // Only an ordinary file counts as found; its size decides how much is read and written.
  const std::optional<FileInfo> found = system.stat(input_name);
  if (!found || !found->regular) {
    say(system, kNotFound, input_name);
    return kFailure;
  }
  const std::uint64_t size = found->size;

  const int input = system.open_for_reading(input_name);
  if (input < 0) {
    say(system, kCantOpenInput, input_name);
    return kFailure;
  }

  // The name is checked first, so that an input that cannot be opened for writing is still
  // reported as the same file.
  const FileInfo source = system.fstat(input).value_or(*found);
  if (const auto existing = system.stat(output_name); existing && same_file(*existing, source)) {
    say(system, kSameFile, output_name);
    system.close(input);
    return kFailure;
  }

  // The check that counts is on the file actually opened, whatever the name has come to lead to
  // since; the output is opened without emptying it, and emptied only once it has passed.
  const int output = system.open_for_writing(output_name);
  if (output < 0) {
    say(system, kCantOpenOutput, output_name);
    system.close(input);
    return kFailure;
  }
  const std::optional<FileInfo> opened = system.fstat(output);
  const auto refuse = [&](std::string_view message) {
    system.drop_output_guard();
    system.close(output);
    system.close(input);
    say(system, message, output_name);
    return kFailure;
  };
  if (!opened) return refuse(kCantOpenOutput);
  if (same_file(*opened, source)) return refuse(kSameFile);
  if (opened->regular) {
    // Two runs writing one output at once would leave a mixture of both under two reports of
    // success, so the output is locked until it is closed, and a run that finds it locked leaves
    // it alone. A host that cannot lock the file at all (no lock service for a network file
    // system, say) does not stop the conversion.
    if (system.lock(output) != 0 && (errno == EWOULDBLOCK || errno == EAGAIN)) {
      return refuse(kInUse);
    }
    // From here until it is complete and closed, an interrupted run removes the output.
    system.guard_output(output_name, *opened);
    if (system.truncate(output) != 0) return refuse(kCantOpenOutput);
  }

  // After a failed read or write no incomplete file is left to look like a result. Only a
  // regular file that is still the one written here is removed (never a device); it is removed
  // while still open, and so locked, where that can be, so that no other run has taken it over,
  // and it is gone before the failure is reported: printing may be the last thing the program
  // does.
  const auto discard_output = [&] {
    if (opened->regular) system.remove(output_name, *opened);
  };

  std::uint8_t* buffer = nullptr;
  if (size > 0) {
    buffer = system.allocate(size);
    if (buffer == nullptr) {
      system.drop_output_guard();
      system.close(output);  // the output stays, empty
      system.close(input);
      system.print(kNoMemoryLine);
      return kFailure;
    }
    const bool loaded = load_converted(system, input, buffer, size);
    system.close(input);
    if (!loaded) {
      system.release(buffer, size);
      discard_output();
      system.drop_output_guard();
      system.close(output);
      say(system, kCantRead, input_name);
      return kFailure;
    }
  } else {
    system.close(input);  // an empty input gives an empty output
  }

  const bool stored = store(system, output, buffer, size);
  if (buffer != nullptr) system.release(buffer, size);
  if (!stored) discard_output();
  const bool closed = system.close(output) == 0;
  if (stored && !closed) discard_output();
  system.drop_output_guard();
  if (!stored || !closed) {
    say(system, kCantWrite, output_name);
    return kFailure;
  }
  return kSuccess;
}

}  // namespace signflip
