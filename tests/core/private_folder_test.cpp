// Private folders: made 0700, accepted only when they are the user's alone, never repaired.

#include "core/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fakes/fake_environment.h"
#include "fakes/temp_dir.h"

namespace tovanta {
namespace {

namespace fs = std::filesystem;

std::string error_of(const Status& status) { return status ? "" : status.error(); }

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(PrivateFolder, MadeWithItsParentsAsTheUsersOwn) {
  fakes::TempDir temp;
  const auto folder = temp.root() / "a" / "b" / "private";
  ASSERT_TRUE(ensure_private_folder(folder));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(temp.root() / "a"), 0700u);
  // Once there, it is accepted as it is.
  EXPECT_TRUE(ensure_private_folder(folder));
}

TEST(PrivateFolder, AnythingElseAtThePathIsRefusedAndLeftAlone) {
  fakes::TempDir temp;
  const auto folder = temp.root() / "private";
  const std::string refused = folder.string() + " is not a private folder of this user";
  struct Case {
    const char* what;
    unsigned mode;  // of a folder made beforehand; 0 for the other kinds
  };
  for (const Case c : {Case{"0777 folder", 0777}, Case{"0750 folder", 0750}, Case{"0701 folder", 0701}}) {
    fs::remove_all(folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    auto checked = ensure_private_folder(folder);
    ASSERT_FALSE(checked) << c.what;
    EXPECT_EQ(checked.error(), refused) << c.what;
    EXPECT_EQ(mode_of(folder), c.mode) << c.what;  // not repaired: others may have put something there
  }

  // A link to a private folder, and a plain file.
  fs::remove_all(folder);
  fs::create_directory(temp.root() / "elsewhere");
  fs::permissions(temp.root() / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(temp.root() / "elsewhere", folder);
  EXPECT_EQ(error_of(ensure_private_folder(folder)), refused);
  fs::remove(folder);
  fakes::write_text(folder, "x");
  EXPECT_EQ(error_of(ensure_private_folder(folder)), "Not a directory (os error 20)");
}

TEST(PrivateFolder, TemporaryFolderFromTheEnvironment) {
  fakes::TempDir temp;
  const auto runtime = temp.root() / "run";
  fakes::FakeEnvironment environment{{"XDG_RUNTIME_DIR", runtime.string()}, {"TMPDIR", temp.root().string()}};
  const auto lookup = [&](const std::string& name) { return environment.get(name); };
  EXPECT_EQ(private_temp_folder(lookup).value_or(""), runtime);
  EXPECT_EQ(mode_of(runtime), 0700u);

  // Without a runtime folder (or with a relative one): a folder of our own in the temporary folder.
  environment.set("XDG_RUNTIME_DIR", "relative/run");
  const auto own = temp.root() / ("tovanta-" + std::to_string(::geteuid()));
  EXPECT_EQ(private_temp_folder(lookup).value_or(""), own);
  EXPECT_EQ(mode_of(own), 0700u);

  // Someone made it first, open to all: refused, and nothing falls back to the shared folder itself.
  ASSERT_EQ(::chmod(own.c_str(), 0777), 0);
  auto refused = private_temp_folder(lookup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), own.string() + " is not a private folder of this user");
}

TEST(PrivateFolder, SyncOfAFolder) {
  fakes::TempDir temp;
  EXPECT_TRUE(sync_folder(temp.root()));
  EXPECT_EQ(error_of(sync_folder(temp.root() / "missing")), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tovanta
