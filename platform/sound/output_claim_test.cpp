#include "platform/sound/output_claim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/sound/sound_sink.h"
#include "tests/support/file_bytes.h"
#include "tests/support/scratch_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using program_test::slurp;

class Claim : public program_test::ScratchFolderTest {
 protected:
  // Writes `text` as the new file's whole content and lets it take the name.
  static void write_new(OutputClaim& claim, const std::string& text) {
    ASSERT_TRUE(claim.begin());
    ASSERT_EQ(write(claim.fd(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_TRUE(claim.replace());
    ASSERT_TRUE(claim.close());
  }
  static ino_t inode(const std::string& p) {
    struct stat st{};
    return stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
};

// A file that was there is replaced by a new one with its permissions, and is whole
// until then; given up before, it is left as it was, and nothing else is left.
TEST_F(Claim, AnOldFileIsReplacedWithItsPermissionsAndIsWholeUntilThen) {
  std::ofstream(path("out.wav")) << "old sound";
  ASSERT_EQ(chmod(path("out.wav").c_str(), 0640), 0);
  const ino_t old = inode(path("out.wav"));
  {
    OutputClaim claim(path("out.wav"));
    ASSERT_TRUE(claim.begin());
    ASSERT_EQ(write(claim.fd(), "new", 3), 3);
    EXPECT_EQ(slurp(path("out.wav")), "old sound") << "whole until the new file takes the name";
    claim.give_up();
    EXPECT_EQ(claim.fate().kind, OutputFate::kKept);
  }
  EXPECT_EQ(slurp(path("out.wav")), "old sound");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "nothing else left";
  {
    OutputClaim claim(path("out.wav"));
    write_new(claim, "new sound");
  }
  EXPECT_EQ(slurp(path("out.wav")), "new sound");
  EXPECT_NE(inode(path("out.wav")), old);
  struct stat st{};
  ASSERT_EQ(stat(path("out.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << "nothing else left";
}

// Where replacing would change what other names see, the file is written in place: a
// file with another name (a hard link) keeps its inode and both names the new sound;
// a symbolic link stays a link, and the file it leads to is the one replaced.
TEST_F(Claim, HardLinksAreWrittenInPlaceAndASymbolicLinksFileIsReplaced) {
  std::ofstream(path("a.wav")) << "old sound, longer than the new";
  ASSERT_EQ(link(path("a.wav").c_str(), path("b.wav").c_str()), 0);
  const ino_t linked = inode(path("a.wav"));
  {
    OutputClaim claim(path("a.wav"));
    write_new(claim, "new sound");
  }
  EXPECT_EQ(inode(path("a.wav")), linked);
  EXPECT_EQ(slurp(path("b.wav")), "new sound") << "emptied first, then written";

  fs::create_directory(path("real"));
  std::ofstream(path("real/target.wav")) << "old sound";
  fs::create_symlink("real/target.wav", path("link.wav"));
  {
    OutputClaim claim(path("link.wav"));
    write_new(claim, "new sound");
  }
  EXPECT_TRUE(fs::is_symlink(path("link.wav")));
  EXPECT_EQ(fs::read_symlink(path("link.wav")), "real/target.wav");
  EXPECT_EQ(slurp(path("real/target.wav")), "new sound");
}

// A new file that this run made is removed when it is given up; a name that leads to
// nothing but a link's target is refused with the link's words.
TEST_F(Claim, AFileThisRunMadeIsRemovedAndALinkToNothingRefused) {
  {
    OutputClaim claim(path("new.wav"));
    ASSERT_TRUE(fs::exists(path("new.wav")));
    ASSERT_TRUE(claim.begin());
    claim.give_up();
    EXPECT_EQ(claim.fate().kind, OutputFate::kRemoved);
  }
  EXPECT_FALSE(fs::exists(path("new.wav")));
  fs::create_symlink("nowhere/x.wav", path("dangling.wav"));
  try {
    OutputClaim claim(path("dangling.wav"));
    ADD_FAILURE() << "claimed";
  } catch (const SoundError& e) {
    EXPECT_STREQ(e.what(), "a symbolic link to nowhere/x.wav, which is not there");
  }
  EXPECT_TRUE(fs::is_symlink(path("dangling.wav")));
  EXPECT_FALSE(fs::exists(path("nowhere")));
}

}  // namespace
}  // namespace platform
