// Unique receive names and the confinement of the wished path.

#include "file_transfer/receive_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fakes/temp_dir.h"

namespace tovanta::file_transfer {
namespace {

namespace fs = std::filesystem;
using fakes::read_text;
using fakes::TempDir;
using fakes::write_text;

// Attempt 0 returns the wished name untouched; a higher attempt puts a count before the extension,
// or raises a count that is already there by the attempt number.
TEST(ReceiveCandidateName, NamesForEachAttempt) {
  struct Case {
    const char* wished;
    std::uint64_t attempt;
    const char* expected;
  };
  // The extension starts at the last dot, so archive.tar.gz counts as archive.tar (1).gz, while
  // the leading dot of .env starts no extension. An existing count needs a blank, brackets and
  // digits only: report (3).pdf at attempt 2 gives 3 + 2 = 5, but scan (a).png gets a new bracket.
  // With two brackets only the last is read.
  const Case cases[] = {
      {"report.pdf", 0, "report.pdf"},
      {"report.pdf", 1, "report (1).pdf"},
      {"report.pdf", 2, "report (2).pdf"},
      {"report (3).pdf", 1, "report (4).pdf"},
      {"report (3).pdf", 2, "report (5).pdf"},
      {"archive.tar.gz", 1, "archive.tar (1).gz"},
      {".env", 1, ".env (1)"},
      {"README", 1, "README (1)"},
      {"scan (a).png", 1, "scan (a) (1).png"},
      {"scan (a) (1).png", 1, "scan (a) (2).png"},
      {"x (0).txt", 1, "x (1).txt"},
      {"x ().txt", 1, "x () (1).txt"},
      {"x(2).txt", 1, "x(2) (1).txt"},  // no blank before the bracket: not a count
      {"x (-2).txt", 1, "x (-2) (1).txt"},
      // More digits than 64 bits hold: not a count either.
      {"x (18446744073709551616).txt", 1, "x (18446744073709551616) (1).txt"},
      {"x (18446744073709551614).txt", 1, "x (18446744073709551615).txt"},
  };
  for (const auto& c : cases) {
    auto name = receive_candidate_name(c.wished, c.attempt);
    ASSERT_TRUE(name) << c.wished << ": " << name.error();
    EXPECT_EQ(*name, c.expected) << c.wished << " attempt " << c.attempt;
  }
  // The same name at attempt 1 still fits, ending in 615; attempt 2 would need 2^64, one more than
  // 64 bits hold, so an error comes back instead of a count wrapped to 0.
  auto overflow = receive_candidate_name("x (18446744073709551614).txt", 2);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), "파일명 충돌 번호가 허용 범위를 초과했습니다");
}

class UniqueReceivePathTest : public ::testing::Test {
 protected:
  TempDir dir{"tovanta-receive"};
  // Joins without normalising, so dots, doubled parts and NUL bytes in a test's path reach the
  // code under test as written.
  std::string wished(std::string_view relative) const { return (dir.root() / relative).string(); }
};

TEST_F(UniqueReceivePathTest, TakenNamesGetTheNextFreeNumberAndNothingIsOverwritten) {
  write_text(dir.root() / "in/report.pdf", "original");
  auto first = unique_receive_path(wished("in/report.pdf"));
  // The first call already created report (1).pdf on disk, which is why the same wish now moves on
  // to 2 although nothing was written in between.
  auto second = unique_receive_path(wished("in/report.pdf"));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->file_name, "report (1).pdf");
  EXPECT_EQ(first->path, dir.root() / "in/report (1).pdf");
  EXPECT_EQ(second->file_name, "report (2).pdf");
  EXPECT_EQ(read_text(dir.root() / "in/report.pdf"), "original");
  EXPECT_TRUE(fs::is_regular_file(second->path));

  // A wished name with a count goes on from that count: the next name is report (4).pdf, neither
  // report (3) (1).pdf nor a restart at the lowest free number.
  write_text(dir.root() / "in/report (3).pdf", "");
  auto counted = unique_receive_path(wished("in/report (3).pdf"));
  ASSERT_TRUE(counted);
  EXPECT_EQ(counted->file_name, "report (4).pdf");
}

TEST_F(UniqueReceivePathTest, MissingFoldersAreCreatedAndTheFileIsOpenForWriting) {
  auto created = unique_receive_path(wished("a/b/c/notes.txt"));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->file_name, "notes.txt");
  ASSERT_EQ(::write(created->file.get(), "hi", 2), 2);
  // Reading back by path shows that the returned descriptor and the returned path belong to the
  // same file.
  EXPECT_EQ(read_text(created->path), "hi");

  // A file where a folder should be.
  write_text(dir.root() / "blocked", "");
  // Only the start of the text is compared, because the system's own reason follows the prefix.
  auto blocked = unique_receive_path(wished("blocked/x.txt"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("디렉토리 생성 실패: ")) << blocked.error();
}

TEST_F(UniqueReceivePathTest, CountNearTheTopOf64BitsEndsWithTheOverflowText) {
  write_text(dir.root() / "x (18446744073709551614).bin", "");
  write_text(dir.root() / "x (18446744073709551615).bin", "");
  // Attempt 0 hits the 614 file and attempt 1 the 615 file, so the search reaches attempt 2, where
  // the count no longer fits, and must end there.
  auto overflow = unique_receive_path(wished("x (18446744073709551614).bin"));
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error(), "파일명 충돌 번호가 허용 범위를 초과했습니다");
}

TEST_F(UniqueReceivePathTest, PathsThatCouldLeaveTheChosenFolderAreRefused) {
  const std::string kNoParent = "저장 경로의 상위 디렉토리를 찾을 수 없습니다";
  const std::string kBadName = "유효한 UTF-8 파일명이 아닙니다";
  // Relative paths and dot parts in the folder give the parent error, even a/../b/f, which would
  // resolve to a place inside the root. A last part that is a dot name, holds a NUL or is not
  // UTF-8 gives the name error. The NUL case passes its length 3, as a plain literal would end at
  // the a.
  const std::pair<std::string, std::string> cases[] = {
      {"report.pdf", kNoParent},
      {"sub/report.pdf", kNoParent},
      {"", kNoParent},
      {"/", kNoParent},
      {wished("a/../b/f"), kNoParent},
      {wished("./f"), kNoParent},
      {wished(".."), kBadName},
      {wished("a/."), kBadName},
      {wished(std::string("a\0b", 3)), kBadName},
      {wished("bad\xff.txt"), kBadName},
  };
  for (const auto& [path, expected] : cases) {
    auto created = unique_receive_path(path);
    ASSERT_FALSE(created) << path;
    EXPECT_EQ(created.error(), expected) << path;
  }
  // Refusal has to come before anything is created: neither the folders of a/../b/f nor a file a
  // from a name cut at its NUL may be left behind.
  EXPECT_FALSE(fs::exists(dir.root() / "a"));
  EXPECT_FALSE(fs::exists(dir.root() / "b"));
}

TEST_F(UniqueReceivePathTest, ALinkAtTheWishedNameIsNeitherFollowedNorReplaced) {
  TempDir outside{"tovanta-outside"};
  write_text(outside.root() / "target.txt", "keep me");
  fs::create_symlink(outside.root() / "target.txt", dir.root() / "f.txt");
  // The target of this link does not exist, so a check that follows links would take the name for
  // free. The link itself has to count as taken.
  fs::create_symlink(outside.root() / "missing.txt", dir.root() / "dangling.txt");

  auto created = unique_receive_path(wished("f.txt"));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->file_name, "f (1).txt");
  ASSERT_EQ(::write(created->file.get(), "new", 3), 3);
  EXPECT_EQ(read_text(outside.root() / "target.txt"), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir.root() / "f.txt"));

  auto beside_dangling = unique_receive_path(wished("dangling.txt"));
  ASSERT_TRUE(beside_dangling);
  EXPECT_EQ(beside_dangling->file_name, "dangling (1).txt");
  // Creating the file through the dangling link would have made it here, outside the chosen
  // folder.
  EXPECT_FALSE(fs::exists(outside.root() / "missing.txt"));
}

TEST_F(UniqueReceivePathTest, ALinkOnTheWayToTheFolderIsRefused) {
  TempDir outside{"tovanta-outside"};
  fs::create_directory_symlink(outside.root(), dir.root() / "linkdir");
  // The link is the direct parent in the first path and a higher folder in the second, where a
  // missing folder would have to be created beyond it.
  for (const std::string& path : {wished("linkdir/through.txt"), wished("linkdir/new/deeper.txt")}) {
    auto created = unique_receive_path(path);
    ASSERT_FALSE(created) << path;
    EXPECT_EQ(created.error(), "저장 경로의 상위 디렉토리를 찾을 수 없습니다") << path;
  }
  EXPECT_TRUE(fs::is_empty(outside.root()));
}

TEST_F(UniqueReceivePathTest, RepeatedSlashesAndATrailingSlashNameTheSameFolder) {
  // The trailing slash does not turn name.txt into a folder: the last non-empty part is still the
  // file name, and deep is created as its parent.
  auto created = unique_receive_path(dir.root().string() + "//deep///name.txt/");
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->file_name, "name.txt");
  EXPECT_TRUE(fs::is_regular_file(dir.root() / "deep/name.txt"));
}

}  // namespace
}  // namespace tovanta::file_transfer
