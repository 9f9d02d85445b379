// The autologin stores through their six commands on a temporary XDG home: the payload checks, the commit's
// rename failures, reading with the backup, clearing and the log records.

#include "commands/autologin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "autoconnect/autologin_store.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_environment.h"
#include "fakes/temp_dir.h"
#include "ipc/ipc_fixture.h"

namespace tovanta::commands {
namespace {

namespace fs = std::filesystem;
using autoconnect::AutologinKind;
using fakes::read_text;
using fakes::write_text;

// Returns the permission bits including setuid, setgid and sticky. When stat fails the result is
// 0, which matches none of the expected modes, so a missing file fails the check.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class AutologinTest : public ipc::testing::IpcTest {
 protected:
  fakes::TempDir dir{"tovanta-autologin"};
  std::shared_ptr<fakes::FakeEnvironment> environment = std::make_shared<fakes::FakeEnvironment>();
  // The fixture does not create this folder; the commands make it, which lets the tests see when.
  fs::path folder = dir.root() / "config/com.halvorn.app";
  fs::path student = folder / "student_autologin.json";
  fs::path teacher = folder / "teacher_autologin.json";

  void SetUp() override {
    environment->set("XDG_CONFIG_HOME", (dir.root() / "config").string());
    register_autologin_commands(commands, {environment, "com.halvorn.app"});
  }
  // The payload travels as one JSON string holding the document's text, not as a nested object, so
  // the command sees its exact bytes. The kind, "student" or "teacher", selects the command by
  // name.
  std::string persist(std::string_view kind, const std::string& payload) {
    return answer("persist_" + std::string(kind) + "_autologin", Json{{"payload", payload}});
  }
};

// A JSON object of exactly `size` bytes: {"schoolCode":"S","pad":"xxx..."}.
std::string padded(std::string head, std::size_t size) {
  // The head must be an object still without its closing brace, and the size at least 10 more than
  // its length: 8 bytes open the pad and 2 close it. A head of 17 bytes padded to 262144 gets
  // 262144 - 25 - 2 = 262117 times x.
  head += ",\"pad\":\"";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

TEST_F(AutologinTest, PayloadChecks) {
  struct Row {
    const char* kind;
    std::string payload;
    std::string reply;  // "null" when accepted
  };
  // The size limits are inclusive: 262144 bytes pass for a student and 32768 for a teacher, one
  // more is refused. A student needs a school code or name that is more than Unicode white space,
  // or the exact account kind special_room; numbers and null do not count. Teacher tokens must be
  // non-empty strings but are not trimmed, so a single space passes.
  const std::vector<Row> rows = {
      {"student", padded(R"({"schoolCode":"S")", 262144), "null"},
      {"student", padded(R"({"schoolCode":"S")", 262145), "rejected: student autologin payload too large"},
      {"teacher", padded(R"({"accessToken":"a","refreshToken":"r")", 32768), "null"},
      {"teacher", padded(R"({"accessToken":"a","refreshToken":"r")", 32769),
       "rejected: teacher autologin payload too large"},
      {"student", "{x", "rejected: invalid student autologin json: "},
      {"student", "[1]", "rejected: student autologin payload must be an object"},
      {"teacher", "[1]", "rejected: teacher autologin payload must be an object"},
      {"student", R"({"schoolCode":"   "})", "rejected: student autologin identity missing"},
      {"student", "{\"schoolCode\":\"\u3000\\t\",\"SchoolName\":\"\\u2028\"}",
       "rejected: student autologin identity missing"},
      {"student", R"({"schoolCode":7,"SchoolName":null,"accountKind":"Special_room"})",
       "rejected: student autologin identity missing"},
      {"student", R"({"accountKind":"special_room"})", "null"},
      {"student", "{\"SchoolName\":\"\u3000한빛\"}", "null"},
      {"teacher", R"({"accessToken":" ","refreshToken":"r"})", "null"},
      {"teacher", R"({"accessToken":"a","refreshToken":""})", "rejected: teacher autologin refreshToken missing"},
      {"teacher", R"({"accessToken":1,"refreshToken":"r"})", "rejected: teacher autologin accessToken missing"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload.substr(0, 60));
    fs::remove_all(folder);
    const auto reply = persist(row.kind, row.payload);
    EXPECT_TRUE(reply.starts_with(row.reply)) << reply;
    const fs::path file = folder / (std::string(row.kind) + "_autologin.json");
    if (row.reply == "null") {
      // The payload is stored byte for byte, not written out again from the parsed object.
      EXPECT_EQ(read_text(file), row.payload);
      EXPECT_EQ(mode_of(file), 0600u);
      EXPECT_EQ(mode_of(folder), 0700u);
      // Loading answers with the text as one JSON string, hence the dump of a string value with
      // its quotes escaped.
      EXPECT_EQ(answer(std::string("load_") + row.kind + "_autologin", Json::object()), Json(row.payload).dump());
    } else {
      EXPECT_FALSE(fs::exists(folder));  // refused before the folder is made
    }
  }
}

TEST_F(AutologinTest, KindsReplaceEachOtherAndLoadsFollowTheFiles) {
  fakes::ScopedCapture capture;
  const std::string tokens = R"({"accessToken":"a","refreshToken":"r"})";
  ASSERT_EQ(persist("student", R"({"schoolCode":"S"})"), "null");
  ASSERT_EQ(persist("teacher", tokens), "null");
  // Storing one kind deletes the other, so a student and a teacher login are not kept side by
  // side.
  EXPECT_FALSE(fs::exists(student));
  EXPECT_EQ(answer("load_student_autologin", Json::object()), "null");
  EXPECT_EQ(answer("load_teacher_autologin", Json::object()), Json(tokens).dump());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no .tmp or .bak left

  struct Row {
    const char* name;
    std::optional<std::string> file, backup;
    std::string reply;
  };
  // The backup is read only when the main file is absent. A file holding just a newline counts as
  // empty and answers null without a look at the backup; text that is not JSON is still returned,
  // but it has to be valid UTF-8.
  const std::vector<Row> rows = {
      {"only the backup", std::nullopt, "B", "\"B\""},
      {"a newline, backup ignored", "\n", "B", "null"},
      {"not JSON is served as is", "not json", std::nullopt, "\"not json\""},
      {"nothing", std::nullopt, std::nullopt, "null"},
      {"not UTF-8", "\xff", std::nullopt,
       "rejected: failed to read autologin store: stream did not contain valid UTF-8"},
      {"backup not UTF-8", std::nullopt, "\xff",
       "rejected: failed to read autologin backup: stream did not contain valid UTF-8"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(teacher);
    fs::remove(fs::path(teacher.string() + ".bak"));
    if (row.file) write_text(teacher, *row.file);
    if (row.backup) write_text(teacher.string() + ".bak", *row.backup);
    EXPECT_EQ(answer("load_teacher_autologin", Json::object()), row.reply);
  }

  // Clearing takes the backup and a leftover temporary along, and is logged even with nothing to delete.
  write_text(teacher.string() + ".bak", "B");
  write_text(teacher.string() + ".tmp", "T");
  EXPECT_EQ(answer("clear_teacher_autologin", Json::object()), "null");
  EXPECT_EQ(answer("load_teacher_autologin", Json::object()), "null");
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(answer("clear_student_autologin", Json::object()), "null");

  std::vector<std::string> lines;
  for (const auto& record : capture.sink().records()) {
    // Both kinds log under the same target; the bracketed prefix in the message tells them apart.
    EXPECT_EQ(record.target, "Tovanta::commands::teacher_autologin_store");
    EXPECT_EQ(record.level, log::Level::info);
    lines.push_back(record.message);
  }
  // Exactly four records: the loads, failed ones included, write none.
  EXPECT_EQ(lines,
            (std::vector<std::string>{"[student_autologin_store] persisted", "[teacher_autologin_store] persisted",
                                      "[teacher_autologin_store] cleared", "[student_autologin_store] cleared"}));
  EXPECT_FALSE(capture.sink().contains("refreshToken"));
}

TEST_F(AutologinTest, FolderFailures) {
  // The fixture sets no HOME either, so there is nothing to derive the folder from.
  environment->unset("XDG_CONFIG_HOME");
  EXPECT_TRUE(answer("load_student_autologin", Json::object()).starts_with("rejected: app data dir unavailable: "));
  // The config home becomes a plain file, so creating the app folder under it fails with ENOTDIR,
  // number 20. Clearing needs the folder too, so it reports the same failure.
  environment->set("XDG_CONFIG_HOME", (dir.root() / "file").string());
  write_text(dir.root() / "file", "");
  EXPECT_EQ(answer("clear_teacher_autologin", Json::object()),
            "rejected: failed to create app data dir: Not a directory (os error 20)");
}

// Each rename of a commit over an older store fails in turn (the backup's return as well); F or B keeps a whole
// copy every time, and the next load reads it.
TEST(AutologinCommit, EveryRenameFailureLeavesAWholeCopy) {
  fakes::TempDir dir{"tovanta-autologin"};
  const fs::path file = dir.root() / "student_autologin.json";
  const fs::path backup = file.string() + ".bak";
  const fs::path temp = file.string() + ".tmp";
  struct Row {
    const char* name;
    std::vector<bool> renames;  // the outcome of each rename in turn: false fails with EACCES
    std::string error;
    std::string loaded;
  };
  // The first rename moves the store to .bak, the second moves .tmp into its place, and the third,
  // made only after the second fails, moves the backup back. With {true, false, false} the store
  // is gone and the load falls back to .bak, still "old".
  const std::vector<Row> rows = {
      {"backup rename", {false}, "failed to backup autologin store: Permission denied (os error 13)", "old"},
      {"commit rename",
       {true, false, true},
       "failed to commit autologin store: Permission denied (os error 13)",
       "old"},
      {"commit and return",
       {true, false, false},
       "failed to commit autologin store: Permission denied (os error 13)",
       "old"},
      {"none", {true, true}, "", "new"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes a backup the row before may have left, which could otherwise supply the expected
    // "old".
    fs::remove_all(dir.root());
    fs::create_directories(dir.root());
    write_text(file, "old");
    // A stale temporary from an earlier run must neither block the commit nor end up in the store.
    write_text(temp, "leftover");
    std::size_t call = 0;
    autoconnect::AutologinFileCalls calls;
    calls.rename = [&](const char* from, const char* to) {
      const bool ok = call < row.renames.size() ? row.renames[call] : true;
      ++call;
      if (!ok) {
        // errno has to be set as a real rename would set it, since the error text is built from
        // it.
        errno = EACCES;
        return -1;
      }
      return ::rename(from, to);
    };
    const auto committed = autoconnect::commit_autologin_store(file, "new", calls);
    EXPECT_EQ(committed ? "" : committed.error(), row.error);
    EXPECT_EQ(call, row.renames.size());
    EXPECT_EQ(**autoconnect::read_autologin_store(file), row.loaded);
    EXPECT_TRUE(fs::exists(file) || read_text(backup) == "old");
    if (row.loaded == "new") {
      EXPECT_EQ(mode_of(file), 0600u);
    }
  }
}

// A real process killed between the commit's two renames: the store file is gone, the backup whole, and the next
// load reads it; the next commit then leaves the new store alone.
TEST(AutologinCommit, ProcessKilledBetweenRenamesLeavesTheBackupToRead) {
  fakes::TempDir dir{"tovanta-autologin"};
  const fs::path file = dir.root() / "teacher_autologin.json";
  write_text(file, "old");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child is killed or leaves through _exit, so it does not return into the test runner and
  // runs no destructor on its copy of dir.
  if (child == 0) {
    int renames = 0;
    autoconnect::AutologinFileCalls calls;
    calls.rename = [&](const char* from, const char* to) {
      // SIGKILL cannot be caught, so no cleanup runs. It strikes before the second rename is made,
      // with the first already done.
      if (++renames == 2) ::raise(SIGKILL);
      return ::rename(from, to);
    };
    (void)autoconnect::commit_autologin_store(file, "new", calls);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Proves the second rename was reached; a commit that ended by itself would exit with 0 and fail
  // here.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(**autoconnect::read_autologin_store(file), "old");
  ASSERT_TRUE(autoconnect::commit_autologin_store(file, "newer"));
  EXPECT_EQ(**autoconnect::read_autologin_store(file), "newer");
  EXPECT_FALSE(fs::exists(file.string() + ".bak"));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

}  // namespace
}  // namespace tovanta::commands
