/*
 * Checks that a named lock is held for as long as its holder object lives, that it is backed by a
 * file, and that the fallback folder for these files is refused when other users can read it.
 */
#include "platform/named_locks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/startup_support.h"
#include "platform/linux/named_locks.h"

namespace tovanta::platform {
namespace {

namespace fs = std::filesystem;

TEST(NamedLocks, ALockExistsWhileItsHolderLives) {
  testing::TempHome home("locks");
  auto locks = make_named_locks(home.environment);
  auto first = locks->try_acquire("Local\\HalvornOrvelMainApp");
  // Two layers: the result says whether the attempt worked, the pointer whether the lock was
  // obtained. A lock already held is a success with a null pointer, as the second attempt shows.
  ASSERT_TRUE(first && *first);
  EXPECT_TRUE(fs::exists(home.root / "run/HalvornOrvelMainApp.lock"));
  auto second = locks->try_acquire("Local\\HalvornOrvelMainApp");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, nullptr);
  auto other = locks->try_acquire("Local\\HalvornOrvelAutoConnectWatcher");
  EXPECT_TRUE(other && *other);
  first->reset();
  auto again = locks->try_acquire("Local\\HalvornOrvelMainApp");
  EXPECT_TRUE(again && *again);
  // Names cannot reach outside the folder.
  auto odd = locks->try_acquire("Local\\../../escape");
  EXPECT_TRUE(odd && *odd);
  // The "Local\" prefix is dropped and each '/' becomes '_', so "../../escape" turns into one
  // plain file name.
  EXPECT_TRUE(fs::exists(home.root / "run/.._.._escape.lock"));
}

TEST(NamedLocks, FallbackFolderMustBePrivate) {
  testing::TempHome home("lockdir");
  // Without this variable the folder is made under TMPDIR, which points into the test's own home.
  home.environment->unset("XDG_RUNTIME_DIR");
  home.environment->set("TMPDIR", home.root.string());
  auto folder = private_runtime_dir(*home.environment);
  ASSERT_TRUE(folder) << folder.error();
  struct stat info {};
  ASSERT_EQ(::stat(folder->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // Opens the existing folder to mode 0755; the next call must notice this and refuse the folder
  // instead of reusing it.
  fs::permissions(*folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  auto opened = private_runtime_dir(*home.environment);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), *folder + " is not a private folder of this user");
  // The refusal also reaches the lock: try_acquire fails, which differs from the null pointer of a
  // held lock.
  EXPECT_FALSE(make_named_locks(home.environment)->try_acquire("Local\\X"));
}

}  // namespace
}  // namespace tovanta::platform
