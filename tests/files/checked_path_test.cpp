// A checked path used after a link was swapped into it: the walk refuses instead of following the link out of the
// folder the scope judged.

#include "files/checked_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "fakes/temp_dir.h"

namespace tovanta::files {
namespace {

namespace fsys = std::filesystem;

class CheckedPathTest : public ::testing::Test {
 protected:
  fakes::TempDir tmp{"tovanta-checked"};
  fsys::path allowed = tmp.root() / "allowed";
  fsys::path outside = tmp.root() / "outside";

  void SetUp() override {
    fakes::write_text(allowed / "notes/a.txt", "mine");
    fakes::write_text(outside / "a.txt", "theirs");
  }
  // Replaces `path` (a folder or a file) with a link to `target`, as another process could after the check.
  static void swap_for_link(const fsys::path& path, const fsys::path& target) {
    fsys::rename(path, path.string() + ".moved");
    fsys::create_symlink(target, path);
  }
};

TEST_F(CheckedPathTest, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  const std::string checked = (allowed / "notes/a.txt").string();
  const struct {
    std::string name;
    std::function<void()> swap;
    std::function<Result<bool>()> use;
    std::string error;
  } cases[] = {
      {"folder on the way, read", [&] { swap_for_link(allowed / "notes", outside); },
       [&]() -> Result<bool> {
         auto fd = open_checked(checked, O_RDONLY);
         if (!fd) return fail(fd.error());
         return true;
       },
       "Not a directory (os error 20)"},
      {"folder on the way, created on the way", [&] { swap_for_link(allowed / "notes", outside); },
       [&]() -> Result<bool> {
         auto at = locate((allowed / "notes/new/b.txt").string(), true);
         if (!at) return fail(at.error());
         return true;
       },
       "Not a directory (os error 20)"},
      {"last component, write", [&] { swap_for_link(allowed / "notes/a.txt", outside / "a.txt"); },
       [&]() -> Result<bool> {
         auto fd = open_checked(checked, O_WRONLY | O_TRUNC);
         if (!fd) return fail(fd.error());
         return true;
       },
       "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fsys::remove_all(allowed);
    fakes::write_text(allowed / "notes/a.txt", "mine");
    ASSERT_TRUE(open_checked(checked, O_RDONLY));  // before the swap: the checked file itself
    c.swap();
    auto used = c.use();
    ASSERT_FALSE(used);
    EXPECT_EQ(used.error(), c.error);
    EXPECT_EQ(fakes::read_text(outside / "a.txt"), "theirs");
    EXPECT_FALSE(fsys::exists(outside / "new"));
  }
}

TEST_F(CheckedPathTest, TheEntryItselfIsWhatIsStatedAndReachedThroughItsFolder) {
  fsys::create_symlink(outside / "a.txt", allowed / "link");
  auto st = stat_entry((allowed / "link").string());
  ASSERT_TRUE(st) << st.error();
  EXPECT_TRUE(S_ISLNK(st->st_mode));

  auto at = locate((allowed / "notes/a.txt").string());
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(at->name, "a.txt");
  EXPECT_EQ(fakes::read_text(at->through()), "mine");
  // The folder stays the one opened even when its name now leads elsewhere.
  swap_for_link(allowed / "notes", outside);
  EXPECT_EQ(fakes::read_text(at->through()), "mine");

  auto root = locate("/");
  ASSERT_TRUE(root) << root.error();
  EXPECT_EQ(root->name, ".");
  EXPECT_FALSE(locate("relative/path"));
}

}  // namespace
}  // namespace tovanta::files
