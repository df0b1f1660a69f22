// The conversion procedure against scripted services: transfers that arrive in pieces or are
// interrupted, reads and writes that fail, a close that fails, memory that cannot be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "converter.h"

namespace signflip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The size that large cases are built from: the converter reads files from 8 MiB on with several
// readers, in slices rounded up to 2 MiB.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// Repeatable test bytes from a linear congruential generator that wraps modulo 2^32. The seed is
// fixed, so a shorter pattern is a prefix of a longer one. Bits 16 to 23 are taken because the low
// bits of such a generator repeat after very short periods. The first byte is 220.
Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  std::uint32_t x = 12345;
  for (auto& b : bytes) {
    x = x * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// The expected result, worked out byte by byte so that it does not share the eight-at-a-time path
// of flip_signs. The cast wraps: 220 + 128 = 348 becomes 92, and 92 becomes 220 again.
Bytes flipped(Bytes bytes) {
  for (auto& b : bytes) b = static_cast<std::uint8_t>(b + 128);
  return bytes;
}

// An in-memory host with a flat directory of names and scripted faults.
class FakeSystem final : public System {
 public:
  // A file apart from its names. The directory and the open descriptors share ownership, so a node
  // whose name is removed or led elsewhere lives on until its last descriptor is closed.
  struct Node {
    bool regular = true;
    Bytes data;
    std::optional<std::uint64_t> listed_size;  // the size the directory claims, if not the data's
    ino_t inode = 0;
    bool locked_elsewhere = false;  // another process holds its lock
  };

  // Scripted faults.
  std::size_t read_limit = std::numeric_limits<std::size_t>::max();   // most bytes per read
  std::size_t write_limit = std::numeric_limits<std::size_t>::max();  // most bytes per write
  // One counter serves reads and writes together, and the first call counted is one that fails.
  bool interrupt_every_other_call = false;  // reads and writes alternately fail with EINTR
  // A read that starts before this offset and would cross it is shortened to end there; the next
  // one, starting at the offset, gets the error.
  std::optional<std::uint64_t> read_error_at;  // a read that reaches this offset fails (EIO)
  // A total over the life of the object: emptying or removing a file gives nothing back.
  std::optional<std::uint64_t> space;          // bytes the disk takes before writes fail
  bool full_disk_writes_nothing = false;       // when full, writes return 0 instead of ENOSPC
  bool close_fails = false;                    // closing a file opened for writing fails (EIO)
  bool no_memory = false;
  // Runs before the mutex is taken, so it may call link(), which takes the mutex itself.
  std::function<void()> before_opening_output;  // another process at work just then

  // What the program did.
  std::string printed;
  std::vector<std::string> names_when_printed;  // the directory as the message went out
  // Stays empty when no removal succeeded, so comparing it with true also proves that a removal
  // took place.
  std::optional<bool> removed_while_open;  // whether the output was still open when removed
  // The output an interruption would remove, and whether there was one when the output was
  // emptied and when it was closed.
  std::optional<std::string> guarded;
  // Empty when truncate was not called at all, which a comparison with true tells apart from an
  // output emptied without a guard.
  std::optional<bool> guarded_when_emptied;
  std::optional<bool> guarded_when_closed;
  std::optional<std::uint64_t> allocation_asked;
  // Goes up with each block handed out and down with each release; zero after a run means that the
  // two balance.
  int blocks_held = 0;

  // Always makes a new node with a new inode, even for a name already there. It takes no lock, so
  // call it before the run starts its readers.
  void add_file(const std::string& name, Bytes data, bool regular = true) {
    auto node = std::make_shared<Node>();
    node->regular = regular;
    node->data = std::move(data);
    node->inode = ++last_inode_;
    names_[name] = node;
  }
  // Another name for the file a name leads to, replacing whatever that name led to before.
  void link(const std::string& existing, const std::string& name) {
    std::lock_guard lock(mutex_);
    names_[name] = names_.at(existing);
  }
  // Throws std::out_of_range for a name that is not there, which is why tests that expect a file
  // to remain assert exists() first.
  Node& node(const std::string& name) { return *names_.at(name); }
  bool exists(const std::string& name) const { return names_.count(name) != 0; }
  int open_files() const { return static_cast<int>(files_.size()); }

  std::optional<FileInfo> stat(const char* path) override {
    std::lock_guard lock(mutex_);
    const auto it = names_.find(path);
    if (it == names_.end()) {
      errno = ENOENT;
      return std::nullopt;
    }
    return info(*it->second);
  }
  // Answers for the node that was opened, whatever its name leads to by now. The converter's
  // second same-file check depends on this difference from stat().
  std::optional<FileInfo> fstat(int fd) override {
    std::lock_guard lock(mutex_);
    return info(*files_.at(fd).node);
  }
  int open_for_reading(const char* path) override {
    std::lock_guard lock(mutex_);
    const auto it = names_.find(path);
    if (it == names_.end()) {
      errno = ENOENT;
      return -1;
    }
    files_[++last_fd_] = Open{it->second, false};
    return last_fd_;
  }
  // Creates a missing file but leaves the contents of an existing one alone; emptying is left to
  // truncate(). A refusal between the two can therefore be seen to have spared the old data.
  int open_for_writing(const char* path) override {
    if (before_opening_output) before_opening_output();
    std::lock_guard lock(mutex_);
    // For a new name this inserts an empty pointer, and the reference lets the new node be filled
    // in directly in the directory.
    auto& node = names_[path];
    if (!node) {
      node = std::make_shared<Node>();
      node->inode = ++last_inode_;
    }
    files_[++last_fd_] = Open{node, true};
    return last_fd_;
  }
  void guard_output(const char* path, const FileInfo&) override {
    std::lock_guard lock(mutex_);
    guarded = path;
  }
  void drop_output_guard() override {
    std::lock_guard lock(mutex_);
    guarded.reset();
  }
  int truncate(int fd) override {
    std::lock_guard lock(mutex_);
    // Noted before the file changes, to show that the guard was already set when the old contents
    // went.
    guarded_when_emptied = guarded.has_value();
    Node& node = *files_.at(fd).node;
    if (!node.regular) {
      errno = EINVAL;
      return -1;
    }
    node.data.clear();
    // From here on the size reported is that of the real data again.
    node.listed_size.reset();
    return 0;
  }
  // Several readers may call this at once for a large file; the mutex keeps the shared call
  // counter and the maps consistent. The checks run in order: interruption, end of file, length
  // limit, scripted error.
  std::int64_t read_at(int fd, void* buffer, std::size_t count, std::uint64_t offset) override {
    std::lock_guard lock(mutex_);
    if (interrupted()) return -1;
    const Bytes& data = files_.at(fd).node->data;
    if (offset >= data.size()) return 0;
    std::size_t n = std::min({count, read_limit, static_cast<std::size_t>(data.size() - offset)});
    // With an error at 500, a read of 1000 bytes from 0 delivers 500, and the retry from 500 fails
    // with EIO. An error at 0 fails the first read.
    if (read_error_at && offset + n > *read_error_at) {
      if (offset >= *read_error_at) {
        errno = EIO;
        return -1;
      }
      n = static_cast<std::size_t>(*read_error_at - offset);
    }
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), n,
                static_cast<std::uint8_t*>(buffer));
    return static_cast<std::int64_t>(n);
  }
  std::int64_t write(int fd, const void* buffer, std::size_t count) override {
    std::lock_guard lock(mutex_);
    if (interrupted()) return -1;
    Open& file = files_.at(fd);
    std::size_t n = std::min(count, write_limit);
    if (space) {
      // The count is clipped to the space left, so written_ never passes the limit and the
      // unsigned subtraction cannot wrap, provided the limit is set before the run. With 3000
      // bytes of space, a write of 5000 takes 3000 and the next one finds 0 left.
      n = static_cast<std::size_t>(std::min<std::uint64_t>(n, *space - written_));
      if (n == 0) {
        if (full_disk_writes_nothing) return 0;
        errno = ENOSPC;
        return -1;
      }
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // Writes append and keep no position. That matches a real file here because the converter
    // empties a regular output first and then writes from front to back.
    file.node->data.insert(file.node->data.end(), bytes, bytes + n);
    written_ += n;
    return static_cast<std::int64_t>(n);
  }
  int close(int fd) override {
    std::lock_guard lock(mutex_);
    const bool writing = files_.at(fd).writing;
    if (writing) guarded_when_closed = guarded.has_value();
    // The descriptor is gone even when the close reports an error, so a failed close must not be
    // repeated: at() would throw for the second one.
    files_.erase(fd);
    if (writing && close_fails) {
      errno = EIO;
      return -1;
    }
    return 0;
  }
  // Knows only a lock held by someone else; the converter's own lock is not recorded.
  int lock(int fd) override {
    std::lock_guard lock(mutex_);
    if (files_.at(fd).node->locked_elsewhere) {
      errno = EWOULDBLOCK;
      return -1;
    }
    return 0;
  }
  int remove(const char* path, const FileInfo& file) override {
    std::lock_guard lock(mutex_);
    const auto it = names_.find(path);
    // The inode must match as well as the name, so a file that has since taken over the name is
    // not removed. The device needs no check because info() gives every node the same one.
    if (it == names_.end() || !it->second->regular || it->second->inode != file.inode) {
      errno = ENOENT;
      return -1;
    }
    // Must be worked out before the erase below, which invalidates the iterator. Only descriptors
    // opened for writing count.
    removed_while_open = std::any_of(files_.begin(), files_.end(), [&](const auto& open) {
      return open.second.writing && open.second.node == it->second;
    });
    names_.erase(it);
    return 0;
  }
  std::uint8_t* allocate(std::uint64_t size) override {
    std::lock_guard lock(mutex_);
    // Recorded before the refusal, so a test can ask for gigabytes without any memory being taken.
    allocation_asked = size;
    if (no_memory) return nullptr;
    ++blocks_held;
    return static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(size), 1));
  }
  void release(std::uint8_t* block, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    --blocks_held;
    std::free(block);
  }
  void print(std::string_view text) override {
    std::lock_guard lock(mutex_);
    // Each message replaces the snapshot, so it shows the directory at the latest one, in the
    // map's sorted order, while the printed text accumulates.
    names_when_printed.clear();
    for (const auto& [name, node] : names_) names_when_printed.push_back(name);
    printed += text;
  }

 private:
  struct Open {
    std::shared_ptr<Node> node;
    bool writing = false;
  };

  // Reads the node without locking; the callers already hold the mutex. As the device is constant,
  // two names are the same file exactly when their inodes agree.
  static FileInfo info(const Node& node) {
    return FileInfo{.regular = node.regular,
                    .size = node.listed_size.value_or(node.data.size()),
                    .device = 1,
                    .inode = node.inode};
  }
  // Call with the mutex held. Calls 1, 3, 5 fail and 2, 4, 6 go through, so a lone caller succeeds
  // on its first retry. Several readers share the count, so one of them may be interrupted
  // repeatedly while others advance. The count moves only while the fault is switched on.
  bool interrupted() {
    if (!interrupt_every_other_call || (++calls_ % 2) == 0) return false;
    errno = EINTR;
    return true;
  }

  // Not recursive: a method that holds it must not call another that locks.
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Node>> names_;
  std::map<int, Open> files_;
  ino_t last_inode_ = 0;
  // The first descriptor is 3, after the three standard ones, and numbers are not reused.
  int last_fd_ = 2;
  std::uint64_t written_ = 0;
  std::uint64_t calls_ = 0;
};

int run_with(FakeSystem& system, std::vector<const char*> words) {
  return run(system, words);
}

// Eight offsets cover each alignment within a word, and the lengths from 0 up cover the word loop,
// the tail and both together: 13 bytes are one word and five single bytes. Checking the whole
// buffer also catches a write outside the range.
TEST(SignflipFlipSigns, AddsHalfTheRangeToEveryByteWhateverTheLengthAndAlignment) {
  const Bytes source = pattern(64);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; offset + length <= source.size(); ++length) {
      Bytes bytes = source;
      flip_signs({bytes.data() + offset, length});
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool inside = i >= offset && i < offset + length;
        ASSERT_EQ(bytes[i], inside ? static_cast<std::uint8_t>(source[i] + 128) : source[i])
            << "offset " << offset << " length " << length << " byte " << i;
      }
    }
  }
}

struct TransferCase {
  const char* name;
  std::size_t size;
  std::size_t read_limit;
  std::size_t write_limit;
  bool interrupt;
};

// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class SignflipTransfers : public testing::TestWithParam<TransferCase> {};

TEST_P(SignflipTransfers, PiecemealAndInterruptedTransfersStillConvertTheWholeFile) {
  const TransferCase& c = GetParam();
  FakeSystem system;
  system.read_limit = c.read_limit;
  system.write_limit = c.write_limit;
  system.interrupt_every_other_call = c.interrupt;
  const Bytes input = pattern(c.size);
  system.add_file("in.raw", input);

  EXPECT_EQ(run_with(system, {"in.raw", "out.raw"}), kSuccess);
  EXPECT_EQ(system.printed, "");
  EXPECT_EQ(system.node("out.raw").data, flipped(input));
  EXPECT_EQ(system.node("in.raw").data, input);
  EXPECT_EQ(system.blocks_held, 0);
  EXPECT_EQ(system.open_files(), 0);
  // An interruption removes the output from before it is emptied until it is complete and
  // closed, and not after.
  EXPECT_EQ(system.guarded_when_emptied, true);
  EXPECT_EQ(system.guarded_when_closed, true);
  EXPECT_EQ(system.guarded, std::nullopt);
}

constexpr std::size_t kUnlimited = std::numeric_limits<std::size_t>::max();

// The odd size 70001 leaves one byte after the eight-byte words. With 4097 bytes per read it takes
// 17 full reads and one of 352; with 1000 per write, 70 full writes and one of a single byte. With
// four readers the large file is cut into slices of 4 MiB, 4 MiB and 2 MiB + 5, and 300000 is
// below the converter's 1 MiB request, so each slice needs many short reads.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignflipTransfers,
    testing::Values(TransferCase{"OneByteReads", 70001, 1, kUnlimited, false},
                    TransferCase{"ThreeByteWrites", 70001, kUnlimited, 3, false},
                    TransferCase{"InterruptedCalls", 70001, 4097, 1000, true},
                    // Large enough to be read by several readers into slices of the buffer.
                    TransferCase{"LargeFileInPieces", 10 * kMiB + 5, 300000, 1 << 20, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadFailureCase {
  const char* name;
  std::uint64_t contents;     // bytes the file holds
  std::uint64_t listed_size;  // bytes the directory claims
  std::optional<std::uint64_t> error_at;
};

void PrintTo(const ReadFailureCase& c, std::ostream* os) { *os << c.name; }

class SignflipReadFailures : public testing::TestWithParam<ReadFailureCase> {};

// The output has been created and emptied by the time reading starts, so a failed read has to take
// it away again, along with the guard, the buffer and both descriptors.
TEST_P(SignflipReadFailures, ReportTheInputAndLeaveNoOutput) {
  const ReadFailureCase& c = GetParam();
  FakeSystem system;
  const Bytes input = pattern(static_cast<std::size_t>(c.contents));
  system.add_file("in.raw", input);
  system.node("in.raw").listed_size = c.listed_size;
  system.read_error_at = c.error_at;

  EXPECT_EQ(run_with(system, {"in.raw", "out.raw"}), kFailure);
  EXPECT_EQ(system.printed, "Sorry -- can't read input file: in.raw.\r\n");
  EXPECT_FALSE(system.exists("out.raw"));
  EXPECT_EQ(system.removed_while_open, true);
  EXPECT_EQ(system.guarded, std::nullopt);
  // Gone before the message, which may be the last thing the program gets to do.
  EXPECT_EQ(system.names_when_printed, std::vector<std::string>{"in.raw"});
  EXPECT_EQ(system.node("in.raw").data, input);
  EXPECT_EQ(system.blocks_held, 0);
  EXPECT_EQ(system.open_files(), 0);
}

// In the first case a read at offset 1000 returns 0 with one byte still due, which load_slice
// treats as failure. In the last, four readers would get 4 MiB slices: the first ends early at 3
// MiB and the later ones find nothing, so one failed slice must fail the whole load.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignflipReadFailures,
    testing::Values(ReadFailureCase{"ShorterThanListed", 1000, 1001, std::nullopt},
                    ReadFailureCase{"ErrorMidway", 1000, 1000, 500},
                    ReadFailureCase{"ErrorAtTheFirstByte", 1000, 1000, 0},
                    ReadFailureCase{"LargeFileErrorInTheLastSlice", 10 * kMiB, 10 * kMiB,
                                    10 * kMiB - 1},
                    ReadFailureCase{"LargeFileEndsInAnEarlierSlice", 3 * kMiB, 12 * kMiB,
                                    std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteFailureCase {
  const char* name;
  std::size_t size;
  std::optional<std::uint64_t> space;
  bool writes_nothing;
  bool close_fails;
  bool output_existed;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) { *os << c.name; }

class SignflipWriteFailures : public testing::TestWithParam<WriteFailureCase> {};

// An output that existed before is removed too: its old contents were already lost when it was
// emptied.
TEST_P(SignflipWriteFailures, ReportTheOutputAndRemoveIt) {
  const WriteFailureCase& c = GetParam();
  FakeSystem system;
  const Bytes input = pattern(c.size);
  system.add_file("in.raw", input);
  if (c.output_existed) system.add_file("out.raw", pattern(9000));
  system.space = c.space;
  system.full_disk_writes_nothing = c.writes_nothing;
  system.close_fails = c.close_fails;

  EXPECT_EQ(run_with(system, {"in.raw", "out.raw"}), kFailure);
  EXPECT_EQ(system.printed, "Sorry -- can't write output file: out.raw.\r\n");
  EXPECT_FALSE(system.exists("out.raw"));
  EXPECT_EQ(system.names_when_printed, std::vector<std::string>{"in.raw"});
  // Removed while still open, and so still locked, unless it was the closing that failed:
  // another run that took the file over as soon as it was closed would lose its result.
  EXPECT_EQ(system.removed_while_open, !c.close_fails);
  EXPECT_EQ(system.guarded, std::nullopt);
  EXPECT_EQ(system.node("in.raw").data, input);
  EXPECT_EQ(system.blocks_held, 0);
  EXPECT_EQ(system.open_files(), 0);
}

// With 4999 bytes of space the second write returns 0, which store must count as failure or it
// would loop for ever. The empty input writes nothing at all, so there the close is the sole
// source of the error.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignflipWriteFailures,
    testing::Values(WriteFailureCase{"DiskFullMidway", 5000, 3000, false, false, false},
                    WriteFailureCase{"DiskFullFromTheStart", 5000, 0, false, false, true},
                    WriteFailureCase{"WriteMovesNothing", 5000, 4999, true, false, false},
                    WriteFailureCase{"CloseFails", 5000, std::nullopt, false, true, false},
                    WriteFailureCase{"CloseFailsOnAnEmptyOutput", 0, std::nullopt, false, true,
                                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// For an output that is not a regular file the converter skips the lock, the guard and the
// emptying, and it must not delete the name after the failed write.
TEST(SignflipWriteFailures, AFailingDeviceIsReportedButNotRemoved) {
  FakeSystem system;
  system.add_file("in.raw", pattern(100));
  system.add_file("full", {}, /*regular=*/false);
  system.space = 0;

  EXPECT_EQ(run_with(system, {"in.raw", "full"}), kFailure);
  EXPECT_EQ(system.printed, "Sorry -- can't write output file: full.\r\n");
  EXPECT_TRUE(system.exists("full"));
}

TEST(SignflipSameFile, AnOutputNameSwappedForTheInputJustBeforeOpeningIsRefused) {
  // The name is checked first, but the file that counts is the one actually opened.
  for (const bool output_existed : {false, true}) {
    SCOPED_TRACE(output_existed ? "an output there before" : "no output before");
    FakeSystem system;
    const Bytes input = pattern(1000);
    system.add_file("in.raw", input);
    if (output_existed) system.add_file("out.raw", pattern(300));
    // By the time of the swap the check by name has passed, on a missing file or on one with
    // another inode. The open then reaches the input's node, and the refusal must come before
    // truncate() or the input would be lost.
    system.before_opening_output = [&] { system.link("in.raw", "out.raw"); };

    EXPECT_EQ(run_with(system, {"in.raw", "out.raw"}), kFailure);
    EXPECT_EQ(system.printed, "Sorry -- input and output are the same file: out.raw.\r\n");
    EXPECT_EQ(system.node("in.raw").data, input);
    EXPECT_EQ(system.open_files(), 0);
  }
}

// The lock is tried after opening but before the guard and the emptying, so the other run's 3000
// bytes must still be there.
TEST(SignflipOutputInUse, AnOutputLockedByAnotherRunIsRefusedAndLeftAlone) {
  FakeSystem system;
  const Bytes input = pattern(1000);
  const Bytes other = pattern(3000);
  system.add_file("in.raw", input);
  system.add_file("out.raw", other);
  system.node("out.raw").locked_elsewhere = true;

  EXPECT_EQ(run_with(system, {"in.raw", "out.raw"}), kFailure);
  EXPECT_EQ(system.printed, "Sorry -- output file is in use: out.raw.\r\n");
  ASSERT_TRUE(system.exists("out.raw"));
  EXPECT_EQ(system.node("out.raw").data, other);
  EXPECT_EQ(system.node("in.raw").data, input);
  EXPECT_EQ(system.open_files(), 0);
  EXPECT_EQ(system.blocks_held, 0);
}

// Cut to 32 bits, 4 GiB + 3 would become 3 and 5 GiB would become 1 GiB. The listing alone claims
// these sizes; the file holds 16 bytes, and the refused allocation ends the run before any read.
TEST(SignflipAllocation, TheFullSizeIsAskedForAndARefusalLeavesTheOutputEmpty) {
  // Sizes past 32 bits: cut to 32 bits, 4 GiB would pass for an empty file.
  for (const std::uint64_t size : {std::uint64_t{1} << 32, (std::uint64_t{1} << 32) + 3,
                                   std::uint64_t{5} << 30}) {
    SCOPED_TRACE(size);
    FakeSystem system;
    system.add_file("in.raw", pattern(16));
    system.node("in.raw").listed_size = size;
    system.add_file("out.raw", pattern(10));
    system.no_memory = true;

    EXPECT_EQ(run_with(system, {"in.raw", "out.raw"}), kFailure);
    EXPECT_EQ(system.printed, "Could not allocate enough ram for the sound -- sorry.\r\n");
    EXPECT_EQ(system.allocation_asked, size);
    // Unlike after a failed read or write, the output is kept here: emptied before the allocation
    // was tried, and not removed.
    ASSERT_TRUE(system.exists("out.raw"));
    EXPECT_TRUE(system.node("out.raw").data.empty());
    EXPECT_EQ(system.open_files(), 0);
  }
}

}  // namespace
}  // namespace signflip
