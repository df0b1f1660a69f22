// The lister's programs at their edges, end to end: file names that DOS could not
// carry, the options every command-line tool answers, and the plain line on standard
// error that says why a run did not end with status 0 (standard output stays the
// system's report, byte for byte).
//
// PROGRAMS_UNDER_TEST=DIR runs the programs of another build folder instead (DIR/tapescan,
// DIR/tapescan-wav, DIR/signflip), to show a behaviour against an older build.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/voc_bytes.h"

namespace {

using program_test::Result;
using program_test::run;
using program_test::RunOptions;
using voc_test::VocBytes;

std::string program(const char* built) {
  const char* other = std::getenv("PROGRAMS_UNDER_TEST");
  if (!other || !*other) return built;
  return std::string(other) + "/" + std::filesystem::path(built).filename().string();
}
const std::string kTapescan = program(TAPESCAN_BIN);
const std::string kTapescanWav = program(TAPESCAN_WAV_BIN);
const std::string kSignflip = program(SIGNFLIP_BIN);

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const RunOptions kWithStderr{.env = {}, .unset = {}, .file_size_limit = RLIM_INFINITY, .keep_stderr = true};

class Edges : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tapescan-edgesXXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

// A sound, a silence and a marker: the listing, the sound and the silence all show.
std::vector<uint8_t> small_voc() {
  return VocBytes().voice(131, 0, 3000).silence(799, 131).marker(9).terminator().bytes;
}

// A name with blanks, and one at the end of a path of 200 characters, list and play
// as the same file under a plain name does: the same report and status from both
// programs, and the same sound.
TEST_F(Edges, AnyPathTheShellPassesAsOneArgumentIsOneParameter) {
  write_file(dir_ + "/plain.voc", small_voc());
  const Result plain = run(dir_, {kTapescan, "plain.voc"});
  ASSERT_EQ(plain.status, 0);
  const Result plain_wav = run(dir_, {kTapescanWav, "plain.voc", "plain.wav"});
  ASSERT_EQ(plain_wav.status, 0);
  ASSERT_EQ(plain_wav.out, plain.out);

  std::string deep = dir_;
  while (deep.size() < 170) deep += "/folder-of-a-long-path";
  std::filesystem::create_directories(deep);
  deep += "/";
  deep += std::string(200 - deep.size() - 4, 'v') + ".voc";
  ASSERT_EQ(deep.size(), 200u);
  for (const std::string& name : {std::string("my tone.voc"), std::string(" both  ends .voc "), deep}) {
    SCOPED_TRACE(name);
    write_file(name[0] == '/' ? name : dir_ + "/" + name, small_voc());
    const Result live = run(dir_, {kTapescan, name});
    EXPECT_EQ(live.out, plain.out);
    EXPECT_EQ(live.status, 0);
    const Result wav = run(dir_, {kTapescanWav, name, "out.wav"});
    EXPECT_EQ(wav.out, plain.out);
    EXPECT_EQ(wav.status, 0);
    EXPECT_TRUE(slurp(dir_ + "/out.wav") == slurp(dir_ + "/plain.wav")) << "the same sound";
  }
  // Two words are still two parameters.
  const Result two = run(dir_, {kTapescan, "plain.voc", "plain.voc"});
  EXPECT_EQ(two.out, "usage:tapescan filename");
  EXPECT_EQ(two.status, 1);
}

}  // namespace
