/*
 * Runs the file commands through answer() with JSON arguments and compares the reply text, which
 * is the JSON result or "rejected: " and an error. What sets the fixtures apart is the pair of
 * callbacks given to register_file_commands: one for failure records and one for the scope that
 * judges paths. FileCommands accepts every path and so tests the file operations themselves, while
 * the later fixtures refuse every path, swap a folder during the scope check, or register no
 * scope. SetUp must register before the first answer(), and each fixture works in its own
 * temporary folder. Besides the reply, the tests check what is on disk, in the log and in the
 * callbacks' records.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <tuple>

#include "commands/files.h"
#include "fakes/capture_sink.h"
#include "fakes/temp_dir.h"
#include "ipc/ipc_fixture.h"

namespace tovanta::commands {
namespace {

namespace fs = std::filesystem;

// One call of the failure callback. The defaulted comparison lets a test compare a whole vector of
// records at once, so an extra, absent or reordered record fails it.
struct RecordedFailure {
  std::string command;
  std::string error;
  monitoring::ContextPairs pairs;
  bool operator==(const RecordedFailure&) const = default;
};

// The scope callback here returns an empty Status for every path, so a rejection in these tests
// comes from the argument decoding or the file operation, not from the scope.
class FileCommands : public ipc::testing::IpcTest {
 protected:
  fakes::TempDir temp{"tovanta-files"};
  // Held by the callback while it appends, so that calls from several threads cannot corrupt the
  // vector.
  std::mutex failures_mutex;
  std::vector<RecordedFailure> failures;

  void SetUp() override {
    register_file_commands(
        commands, {[this](std::string_view command, std::string_view error, const monitoring::ContextPairs& pairs) {
                     std::lock_guard lock(failures_mutex);
                     // The command and error arrive as views and are copied into strings, because
                     // the text behind a view need not outlive the call.
                     failures.push_back({std::string(command), std::string(error), pairs});
                   },
                   [](std::string_view, const std::vector<std::string>&) { return Status{}; }});
  }

  std::string at(const std::string& name) const { return (temp.root() / name).string(); }

  // Replaces "@" in the texts of the arguments by the test's folder.
  Json in_root(Json arguments) const {
    // The arguments are taken by value, so the case table keeps its "@" texts. Only direct members
    // that are strings change: {"path": "@/deep/a", "recursive": false} gets the folder's path in
    // front of "/deep/a" and keeps its false.
    for (auto& [key, value] : arguments.items()) {
      if (value.is_string()) {
        std::string text = value.get<std::string>();
        // Only the first "@" of a text is replaced, and a text without one is stored back as it
        // was.
        if (const auto at_sign = text.find('@'); at_sign != std::string::npos)
          text.replace(at_sign, 1, temp.root().string());
        value = text;
      }
    }
    return arguments;
  }

  // Sets access and modification time, in that order. The modification time gets an extra half
  // second, so a test can tell that the reply holds whole seconds: 1700000000.5 is reported as
  // 1700000000. The function returns void because ASSERT_EQ needs that; a failed assertion leaves
  // only this helper, not the calling test.
  static void set_mtime(const std::string& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 500000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

TEST_F(FileCommands, RegistrationsMatchTheCommandTable) { EXPECT_TRUE(commands.validate(states)); }

TEST_F(FileCommands, FileCases) {
  // The folder "deep" does not exist yet, so this relies on write_text making parent folders,
  // which write_text_file itself must not do.
  fakes::write_text(at("deep/keep.txt"), "");
  fakes::write_text(at("full/inner.txt"), "x");
  fakes::write_text(at("notes.txt"), "ab");
  fakes::write_text(at("ten.bin"), "0123456789");
  fakes::write_text(at("old.bin"), "a much longer old content");
  // The byte FF cannot occur in UTF-8, so reading this file as text has to fail although "ok"
  // before it is fine.
  fakes::write_text(at("bad.txt"), "ok\xFF");
  fakes::write_text(at("bom.txt"), "\xEF\xBB\xBFhello");
  fs::create_directory(at("empty"));

  // One command, its arguments with "@" for the folder, the exact reply text, and a look at the
  // disk afterwards. The check defaults to an empty function, so the loop can call it for every
  // row; an empty std::function would throw.
  struct Case {
    std::string command;
    Json arguments;
    std::string reply;
    std::function<void()> check = [] {};
  };
  // The rows share one folder and run from top to bottom, so their order matters. The first row
  // makes deep/a/b/c, which the listing of deep/a/b later finds as ["c"]. notes.txt goes from "ab"
  // to "abcd" and then to 0 bytes, copy.bin is made by a copy before it is renamed over old.bin,
  // and w.txt is written before it is removed. Moving or dropping a row can break a later one.
  const std::vector<Case> cases = {
      // create_dir defaults to recursive; recursive false wants a missing folder with an existing parent.
      {"create_dir", {{"path", "@/deep/a/b/c"}}, "null", [&] { EXPECT_TRUE(fs::is_directory(at("deep/a/b/c"))); }},
      {"create_dir", {{"path", "@/deep/a/b/c"}, {"recursive", nullptr}}, "null"},
      {"create_dir", {{"path", "@/deep/a"}, {"recursive", false}}, "rejected: File exists (os error 17)"},
      {"create_dir", {{"path", "@/none/x"}, {"recursive", false}}, "rejected: No such file or directory (os error 2)"},
      {"create_dir", {{"path", "@/notes.txt/x"}}, "rejected: Not a directory (os error 20)"},
      // remove_dir defaults to not recursive.
      {"remove_dir",
       {{"path", "@/full"}},
       "rejected: Directory not empty (os error 39)",
       [&] { EXPECT_TRUE(fs::exists(at("full/inner.txt"))); }},
      {"remove_dir", {{"path", "@/full"}, {"recursive", true}}, "null", [&] { EXPECT_FALSE(fs::exists(at("full"))); }},
      {"remove_dir", {{"path", "@/full"}, {"recursive", true}}, "rejected: No such file or directory (os error 2)"},
      // Truncate and append touch existing files only.
      {"truncate_text_file_if_exists",
       {{"path", "@/missing.txt"}},
       "false",
       [&] { EXPECT_FALSE(fs::exists(at("missing.txt"))); }},
      {"append_text_file_if_exists",
       {{"path", "@/missing.txt"}, {"content", "x"}},
       "false",
       [&] { EXPECT_FALSE(fs::exists(at("missing.txt"))); }},
      {"append_text_file_if_exists",
       {{"path", "@/notes.txt"}, {"content", "cd"}},
       "true",
       [&] { EXPECT_EQ(fakes::read_text(at("notes.txt")), "abcd"); }},
      {"truncate_text_file_if_exists",
       {{"path", "@/notes.txt"}},
       "true",
       [&] { EXPECT_EQ(fs::file_size(at("notes.txt")), 0u); }},
      {"append_text_file_if_exists", {{"path", "@/empty"}, {"content", "x"}}, "rejected: Is a directory (os error 21)"},
      // No parent folder is made.
      {"write_text_file",
       {{"path", "@/nofolder/a.txt"}, {"content", "x"}},
       "rejected: No such file or directory (os error 2)",
       [&] { EXPECT_FALSE(fs::exists(at("nofolder"))); }},
      {"write_text_file",
       {{"path", "@/w.txt"}, {"content", "h\u00e9\r\n"}},
       "null",
       [&] { EXPECT_EQ(fakes::read_text(at("w.txt")), "h\xC3\xA9\r\n"); }},
      // Copies answer the bytes copied and overwrite; a copy onto the same file keeps it whole.
      {"copy_file",
       {{"src", "@/ten.bin"}, {"dest", "@/copy.bin"}},
       "10",
       [&] { EXPECT_EQ(fakes::read_text(at("copy.bin")), "0123456789"); }},
      {"copy_file",
       {{"src", "@/ten.bin"}, {"dest", "@/old.bin"}},
       "10",
       [&] { EXPECT_EQ(fakes::read_text(at("old.bin")), "0123456789"); }},
      {"copy_file",
       {{"src", "@/ten.bin"}, {"dest", "@/ten.bin"}},
       "rejected: source and destination are the same file",
       [&] { EXPECT_EQ(fakes::read_text(at("ten.bin")), "0123456789"); }},
      {"copy_file",
       {{"src", "@/ten.bin"}, {"dest", "@/ten-link.bin"}},
       "rejected: source and destination are the same file",
       [&] { EXPECT_EQ(fakes::read_text(at("ten.bin")), "0123456789"); }},
      {"copy_file",
       {{"src", "@/ten.bin"}, {"dest", "@/ten-hard.bin"}},
       "rejected: source and destination are the same file",
       [&] { EXPECT_EQ(fakes::read_text(at("ten.bin")), "0123456789"); }},
      {"copy_file", {{"src", "@/empty"}, {"dest", "@/x"}}, "rejected: Is a directory (os error 21)"},
      {"rename_path",
       {{"src", "@/copy.bin"}, {"dest", "@/old.bin"}},
       "null",
       [&] { EXPECT_FALSE(fs::exists(at("copy.bin"))); }},
      // Listings.
      {"read_dir", {{"path", "@/ten.bin"}}, "rejected: Not a directory (os error 20)"},
      {"read_dir", {{"path", "@/empty"}}, "[]"},
      {"read_dir", {{"path", "@/deep/a/b"}}, R"(["c"])"},
      // Texts must be UTF-8; a byte-order mark stays.
      {"read_text_file", {{"path", "@/bad.txt"}}, "rejected: stream did not contain valid UTF-8"},
      {"read_text_file", {{"path", "@/bom.txt"}}, "\"\xEF\xBB\xBFhello\""},
      {"read_text_file", {{"path", "@/gone.txt"}}, "rejected: No such file or directory (os error 2)"},
      {"file_exists", {{"path", "@/ten.bin"}}, "true"},
      {"file_exists", {{"path", "@/gone.txt"}}, "false"},
      {"remove_file", {{"path", "@/empty"}}, "rejected: Is a directory (os error 21)"},
      {"remove_file", {{"path", "@/w.txt"}}, "null", [&] { EXPECT_FALSE(fs::exists(at("w.txt"))); }},
  };
  // Both links must exist before the loop reaches the copies onto them. Their names differ from
  // ten.bin, so comparing path texts would not reveal the same file; a copy that truncated its
  // destination first would empty its own source, which the checks on ten.bin would show.
  fs::create_symlink(at("ten.bin"), at("ten-link.bin"));
  fs::create_hard_link(at("ten.bin"), at("ten-hard.bin"));
  for (const auto& c : cases) {
    // All rows share the same assertion lines, so a failure message needs the command and
    // arguments to tell which row it belongs to.
    SCOPED_TRACE(c.command + " " + c.arguments.dump());
    EXPECT_EQ(answer(c.command, in_root(c.arguments)), c.reply);
    // Runs after the reply, since it looks at what the command left on disk.
    c.check();
  }
}

// Replies are compared as raw text, not as parsed JSON, so a change in the order of the keys fails
// the test just as a wrong value does.
TEST_F(FileCommands, FileInfoKeepsItsKeyOrder) {
  fakes::write_text(at("ten.bin"), "0123456789");
  fs::create_directory(at("folder"));
  // The times are set after the file and the folder are made, because creating or writing them
  // would set the modification time to now.
  set_mtime(at("ten.bin"), 1700000000);
  set_mtime(at("folder"), 1600000000);
  EXPECT_EQ(answer("get_file_info", Json{{"path", at("ten.bin")}}),
            R"({"path":")" + at("ten.bin") +
                R"(","exists":true,"is_file":true,"is_dir":false,"size":10,"modified":1700000000})");
  // A folder has a modification time but answers null for its size, so a caller cannot take a
  // number there for the size of its contents.
  EXPECT_EQ(answer("get_file_info", Json{{"path", at("folder")}}),
            R"({"path":")" + at("folder") +
                R"(","exists":true,"is_file":false,"is_dir":true,"size":null,"modified":1600000000})");
  // A missing path is an answer here, not a rejection: the path comes back as it was sent, the
  // three flags are false, and size and time are null.
  EXPECT_EQ(answer("get_file_info", Json{{"path", "no/such thing"}}),
            R"({"path":"no/such thing","exists":false,"is_file":false,"is_dir":false,"size":null,"modified":null})");
  // With the half second added by set_mtime the time is 4.5 seconds before the epoch. Only
  // "modified" turns null; the size and the flags are still answered.
  set_mtime(at("ten.bin"), -5);  // before 1970
  EXPECT_EQ(
      answer("get_file_info", Json{{"path", at("ten.bin")}}),
      R"({"path":")" + at("ten.bin") + R"(","exists":true,"is_file":true,"is_dir":false,"size":10,"modified":null})");
}

// The bytes cover both ends of the range, 0 and 255, as well as a line feed (10) and a lone 128,
// which is not valid UTF-8. Any handling of the content as text would change or refuse them.
TEST_F(FileCommands, ByteArraysTravelBothWays) {
  fakes::ScopedCapture capture;
  EXPECT_EQ(answer("write_binary_file", Json{{"path", at("b.bin")}, {"content", {0, 255, 10, 128}}}), "null");
  // The length 4 is needed because the first byte is zero: without it the string would end there
  // and be empty.
  EXPECT_EQ(fakes::read_text(at("b.bin")), std::string("\x00\xFF\x0A\x80", 4));
  EXPECT_TRUE(capture.sink().contains("[shell] Writing binary file: " + at("b.bin") + " (4 bytes)"));
  EXPECT_EQ(answer("read_binary_file", Json{{"path", at("b.bin")}}), "[0,255,10,128]");
  // An empty array is valid content: it makes an empty file, which reads back as [] and not as an
  // error.
  EXPECT_EQ(answer("write_binary_file", Json{{"path", at("e.bin")}, {"content", Json::array()}}), "null");
  EXPECT_EQ(answer("read_binary_file", Json{{"path", at("e.bin")}}), "[]");
  EXPECT_EQ(answer("read_binary_file", Json{{"path", at("none.bin")}}),
            "rejected: No such file or directory (os error 2)");

  // Refused by the argument decoding: nothing is written or logged.
  const std::vector<std::pair<Json, std::string>> refused = {
      {{0, 256}, "invalid value: integer `256`, expected u8"},
      {{-1}, "invalid value: integer `-1`, expected u8"},
      {{1.5}, "invalid type: floating point `1.5`, expected u8"},
      {{"1"}, "invalid type: string \"1\", expected u8"},
      {"AAE=", "invalid type: string \"AAE=\", expected a sequence"},
  };
  // In {0, 256} the first number is a valid byte, yet the whole call is refused. The cause names
  // the offending value and its type, and the text in front of it names the argument and the
  // command.
  for (const auto& [content, cause] : refused) {
    EXPECT_EQ(answer("write_binary_file", Json{{"path", at("r.bin")}, {"content", content}}),
              "rejected: invalid args `content` for command `write_binary_file`: " + cause);
  }
  // The refused calls all name r.bin, so one look after the loop covers each of them. The log is
  // searched for the path, so any message naming it would fail.
  EXPECT_FALSE(fs::exists(at("r.bin")));
  EXPECT_FALSE(capture.sink().contains(at("r.bin")));
}

// Five calls are rejected, but only two leave a record in failures: the rename and the copy that
// reached the file system.
TEST_F(FileCommands, OnlyRenameAndCopyRecordTheirFailures) {
  fakes::ScopedCapture capture;
  const std::string missing = at("missing file");
  const std::string dest = at("dest");
  const std::string enoent = "No such file or directory (os error 2)";
  EXPECT_EQ(answer("rename_path", Json{{"src", missing}, {"dest", dest}}), "rejected: " + enoent);
  EXPECT_EQ(answer("copy_file", Json{{"src", missing}, {"dest", dest}}), "rejected: " + enoent);
  EXPECT_EQ(answer("remove_file", Json{{"path", missing}}), "rejected: " + enoent);
  EXPECT_EQ(answer("read_binary_file", Json{{"path", missing}}), "rejected: " + enoent);
  // Even rename_path leaves no failure record when an argument is missing, because the call is
  // refused before the command has both paths to work with.
  EXPECT_EQ(answer("rename_path", Json{{"src", missing}}),
            "rejected: invalid args `dest` for command `rename_path`: command rename_path missing required key dest");

  // The context of a record is the two paths under their argument names, without the "rejected: "
  // text or the command name.
  const monitoring::ContextPairs pairs = {{"src", missing}, {"dest", dest}};
  // Comparing the whole vector also proves the negative half: a record from remove_file,
  // read_binary_file or the incomplete rename would make it longer.
  EXPECT_EQ(failures, (std::vector<RecordedFailure>{{"rename_path", enoent, pairs}, {"copy_file", enoent, pairs}}));
  // The records come before the attempt, so failed operations have theirs.
  EXPECT_TRUE(capture.sink().contains("[shell] Renaming: " + missing + " -> " + dest));
  EXPECT_TRUE(capture.sink().contains("[shell] Copying file: " + missing + " -> " + dest));
  EXPECT_TRUE(capture.sink().contains("[shell] Removing file: " + missing));
  for (const auto& record : capture.sink().records()) {
    // Messages without this prefix are skipped, so log records from elsewhere cannot fail the
    // checks of target and level.
    if (record.message.starts_with("[shell]")) {
      EXPECT_EQ(record.target, "Tovanta::commands::shell");
      EXPECT_EQ(record.level, log::Level::info);
    }
  }
}

// Every file command asks the page's file scope about each path it names before it touches anything.
class ScopedFileCommands : public ipc::testing::IpcTest {
 protected:
  fakes::TempDir temp{"tovanta-scope"};
  std::mutex mutex;
  // Each question to the scope as the command name and the paths it asked about, in the order of
  // the calls.
  std::vector<std::pair<std::string, std::vector<std::string>>> asked;

  void SetUp() override {
    register_file_commands(commands, {monitoring::ignore_command_failure,
                                      [this](std::string_view command, const std::vector<std::string>& paths) {
                                        std::lock_guard lock(mutex);
                                        asked.emplace_back(std::string(command), paths);
                                        // The refusal names the last path of the list, so for a
                                        // rename or copy it shows the destination. This needs at
                                        // least one path, because back() on an empty vector is
                                        // undefined.
                                        return Status(fail("forbidden path: " + paths.back()));
                                      }});
  }
};

// For rename_path and copy_file the protected file is the destination, so in every row it is the
// last path asked about and the same expected reply fits them all.
TEST_F(ScopedFileCommands, EveryCommandAsksTheScopeFirst) {
  const std::string file = (temp.root() / "kept.txt").string();
  const std::string other = (temp.root() / "other.txt").string();
  fakes::write_text(file, "kept");
  fakes::write_text(other, "other");
  const std::vector<std::pair<std::string, Json>> calls = {
      {"write_binary_file", {{"path", file}, {"content", Json::array({1})}}},
      {"read_binary_file", {{"path", file}}},
      {"write_text_file", {{"path", file}, {"content", "x"}}},
      {"read_text_file", {{"path", file}}},
      {"truncate_text_file_if_exists", {{"path", file}}},
      {"append_text_file_if_exists", {{"path", file}, {"content", "x"}}},
      {"rename_path", {{"src", other}, {"dest", file}}},
      {"copy_file", {{"src", other}, {"dest", file}}},
      {"remove_dir", {{"path", file}}},
      {"remove_file", {{"path", file}}},
      {"create_dir", {{"path", file}}},
      {"read_dir", {{"path", file}}},
      {"get_file_info", {{"path", file}}},
      {"file_exists", {{"path", file}}},
  };
  for (const auto& [command, arguments] : calls) {
    EXPECT_EQ(answer(command, arguments), "rejected: forbidden path: " + file) << command;
    // The lock ends with each turn of the loop. Held across the next answer(), it would collide
    // with the scope callback, which takes the same mutex.
    std::lock_guard lock(mutex);
    // Stops the test before back() is called on an empty vector.
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().first, command);
    EXPECT_EQ(asked.back().second.back(), file);
  }
  // Equal sizes mean one question for each command: a rename asks about its two paths together,
  // not in two calls.
  EXPECT_EQ(asked.size(), calls.size());
  // The rows would overwrite, truncate, extend, replace or remove this file if they went ahead, so
  // its old content shows that the refusal came in time.
  EXPECT_EQ(fakes::read_text(file), "kept");
  EXPECT_EQ(fakes::read_text(other), "other");
}

// What the scope judged is what the command touches: a folder on the way swapped for a link after the check (as
// another process or a second command could) fails the command instead of leading it out of the judged folder.
class SwappedAfterCheck : public ipc::testing::IpcTest {
 protected:
  // Must stay above the two paths, whose initializers use it: members are initialized in the order
  // of declaration.
  fakes::TempDir temp{"tovanta-swap"};
  fs::path mine = temp.root() / "mine";
  fs::path outside = temp.root() / "outside";

  void SetUp() override {
    register_file_commands(
        commands, {monitoring::ignore_command_failure, [this](std::string_view, const std::vector<std::string>&) {
                     // Runs inside the scope check, so the swap falls between the judgement and
                     // the work on the file. Afterwards mine/f.txt leads by name to outside/f.txt.
                     // The test for a link keeps a further question from moving the link itself
                     // over mine.moved.
                     if (!fs::is_symlink(mine)) {
                       fs::rename(mine, temp.root() / "mine.moved");
                       fs::create_directory_symlink(outside, mine);
                     }
                     // The check accepts the path, so the command goes on and meets the swapped
                     // folder.
                     return Status{};
                   }});
  }

  // Rebuilds the layout before each case. fs::remove takes away the link and not what it points
  // to, and does nothing if mine is missing, as on the first run. It would throw on a filled
  // folder, so it counts on the previous case having done the swap. mine.moved must go too, since
  // renaming a folder onto one that is not empty fails.
  void plant() {
    fs::remove(mine);
    fs::remove_all(temp.root() / "mine.moved");
    fs::remove_all(outside);
    fakes::write_text(mine / "f.txt", "mine");
    fakes::write_text(mine / "sub/x.txt", "mine");
    fakes::write_text(outside / "f.txt", "theirs");
    fakes::write_text(outside / "sub/x.txt", "theirs");
    fakes::write_text(temp.root() / "other.txt", "other");
  }

  // The outside tree as names and contents.
  std::map<std::string, std::string> outside_tree() const {
    // For the planted layout this gives f.txt and sub/x.txt with "theirs", and sub with "/".
    // Anything that is not a regular file gets "/", so added or lost folders show up as well.
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      const auto name = fs::relative(entry.path(), outside).string();
      tree[name] = entry.is_regular_file() ? fakes::read_text(entry.path()) : "/";
    }
    return tree;
  }
};

TEST_F(SwappedAfterCheck, NoCommandFollowsTheLink) {
  const std::string file = (mine / "f.txt").string();
  const std::string other = (temp.root() / "other.txt").string();
  const std::string not_dir = "rejected: Not a directory (os error 20)";
  // Most commands fail because the link is no folder to them. The two "if exists" commands,
  // get_file_info and file_exists answer as for a missing file instead. remove_dir on mine names
  // the link itself and answers null, yet the tree behind it must survive, even with recursive
  // true.
  const std::vector<std::tuple<std::string, Json, std::string>> cases = {
      {"write_text_file", {{"path", file}, {"content", "x"}}, not_dir},
      {"write_binary_file", {{"path", file}, {"content", Json::array({1})}}, not_dir},
      {"read_text_file", {{"path", file}}, not_dir},
      {"read_binary_file", {{"path", file}}, not_dir},
      {"truncate_text_file_if_exists", {{"path", file}}, "false"},
      {"append_text_file_if_exists", {{"path", file}, {"content", "x"}}, "false"},
      {"rename_path", {{"src", file}, {"dest", other}}, not_dir},
      {"rename_path", {{"src", other}, {"dest", file}}, not_dir},
      {"copy_file", {{"src", file}, {"dest", (temp.root() / "copy.txt").string()}}, not_dir},
      {"copy_file", {{"src", other}, {"dest", file}}, not_dir},
      {"remove_file", {{"path", file}}, not_dir},
      {"remove_dir", {{"path", (mine / "sub").string()}, {"recursive", true}}, not_dir},
      {"remove_dir", {{"path", mine.string()}, {"recursive", true}}, "null"},
      {"create_dir", {{"path", (mine / "new").string()}}, not_dir},
      {"read_dir", {{"path", mine.string()}}, not_dir},
      {"get_file_info",
       {{"path", file}},
       R"({"path":")" + file + R"(","exists":false,"is_file":false,"is_dir":false,"size":null,"modified":null})"},
      {"file_exists", {{"path", file}}, "false"},
  };
  for (const auto& [command, arguments, reply] : cases) {
    SCOPED_TRACE(command + " " + arguments.dump());
    plant();
    // Taken after plant() and before the command, so any difference afterwards was made during
    // that call.
    const auto before = outside_tree();
    EXPECT_EQ(answer(command, arguments), reply);
    EXPECT_EQ(outside_tree(), before);
    // A copy that followed the link would leave the outside text here, which a look at the outside
    // tree alone would not reveal.
    EXPECT_FALSE(fs::exists(temp.root() / "copy.txt"));
    EXPECT_EQ(fakes::read_text(other), "other");
  }
}

// Registered without a file scope, the commands refuse every path instead of running unchecked.
class UnscopedFileCommands : public ipc::testing::IpcTest {
 protected:
  fakes::TempDir temp{"tovanta-unscoped"};
  void SetUp() override { register_file_commands(commands); }
};

TEST_F(UnscopedFileCommands, RefuseEveryPath) {
  const std::string file = (temp.root() / "kept.txt").string();
  fakes::write_text(file, "kept");
  EXPECT_EQ(answer("write_text_file", Json{{"path", file}, {"content", "x"}}),
            "rejected: write_text_file: no file scope");
  // Even a question that changes nothing is refused, so the reply does not give away whether the
  // file exists.
  EXPECT_EQ(answer("file_exists", Json{{"path", file}}), "rejected: file_exists: no file scope");
  EXPECT_EQ(fakes::read_text(file), "kept");
}

}  // namespace
}  // namespace tovanta::commands
