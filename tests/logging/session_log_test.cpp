/*
 * Checks which file becomes the session log, when it is emptied or written, and what the commands
 * report about it. The helpers that find the workspace root and read the environment switches come
 * first, then the decision itself through session_log_info, then the commands that describe, list
 * and read the file. Environment, working folder and executable path are fakes, while the log
 * files are real ones in a temporary folder. The decision is made once per SessionLog, so tests
 * arrange variables and existing files before the log is first used.
 */
#include "logging/session_log.h"

#include <gtest/gtest.h>

#include "logging_test_support.h"

namespace tovanta::logging {
namespace {

namespace fs = std::filesystem;
using testing::FakeSources;
using testing::log_args;
using testing::LoggingCommandsTest;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// The sources are tried in the order of the struct's fields: variable, recorded folder, working
// folder, executable. If none yields a folder, the result is an empty path.
TEST(WorkspaceRoot, FirstRuleThatApplies) {
  struct Case {
    const char* name;
    std::optional<std::string> workspace_env;
    std::optional<fs::path> recorded;
    std::optional<fs::path> cwd;
    std::optional<fs::path> executable;
    fs::path expected;
  };
  // A recorded or working folder at HalvornFrontend or its src-orvel yields the folder above:
  // /w/HalvornFrontend/src-orvel gives /w. Names match as whole path parts, so
  // /w/MyHalvornFrontend stays as it is. The executable walk starts in the program's folder: from
  // /1/2/3/4/5/6/7/8 six steps up end at /1/2.
  const Case cases[] = {
      {"variable wins, even empty", "", "/w/HalvornFrontend/src-orvel", "/c", std::nullopt, ""},
      {"variable unchanged", "/ws/", std::nullopt, "/c", std::nullopt, "/ws/"},
      {"recorded build folder", std::nullopt, "/w/HalvornFrontend/src-orvel", "/c", std::nullopt, "/w"},
      {"recorded folder at the top", std::nullopt, "/HalvornFrontend/src-orvel", "/c", std::nullopt, "/"},
      {"recorded folder elsewhere", std::nullopt, "/build/project", "/c/d", std::nullopt, "/c/d"},
      {"cwd in the native folder", std::nullopt, std::nullopt, "/w/HalvornFrontend/src-orvel", std::nullopt, "/w"},
      {"cwd in the repository", std::nullopt, std::nullopt, "/w/HalvornFrontend/", std::nullopt, "/w"},
      {"cwd src-orvel elsewhere", std::nullopt, std::nullopt, "/w/other/src-orvel", std::nullopt, "/w/other/src-orvel"},
      {"whole names only", std::nullopt, std::nullopt, "/w/MyHalvornFrontend", std::nullopt, "/w/MyHalvornFrontend"},
      {"executable below the native folder", std::nullopt, std::nullopt, std::nullopt,
       "/w/HalvornFrontend/src-orvel/target/debug/app", "/w"},
      {"executable below the repository", std::nullopt, std::nullopt, std::nullopt, "/w/HalvornFrontend/bin/app", "/w"},
      {"executable walk reaches the root", std::nullopt, std::nullopt, std::nullopt, "/usr/bin/app", "/"},
      {"executable walk stops after six steps", std::nullopt, std::nullopt, std::nullopt, "/1/2/3/4/5/6/7/8/app",
       "/1/2"},
      {"no executable path", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "/" is a placeholder; both branches below replace the working folder.
    FakeSources fake("/");
    // Tests whether the case has a value, not whether it is non-empty, so "" is set as a variable
    // and can win with an empty root.
    if (c.workspace_env) fake.env->set("TOVANTA_WORKSPACE_DIR", *c.workspace_env);
    if (c.cwd) {
      fake.system->working_dir = *c.cwd;
    } else {
      // A working folder that cannot be read is an error value, which makes the resolver go on to
      // the executable.
      fake.system->working_dir = fail("No such file or directory (os error 2)");
    }
    fake.system->executable = c.executable;
    auto sources = fake.sources();
    // FakeSources::sources() leaves the recorded folder unset, so it is filled in on the copy.
    sources.recorded_project_dir = c.recorded;
    EXPECT_EQ(resolve_workspace_root(sources), c.expected);
  }
}

TEST(AgentLogVariable, OnlyOneOrTrueInAnyCase) {
  fakes::FakeEnvironment env;
  EXPECT_FALSE(session_log_auto_create_enabled(env));
  for (const char* yes : {"1", "true", "TRUE", "tRuE"}) {
    env.set("TOVANTA_AGENT_LOG", yes);
    EXPECT_TRUE(agent_log_env_enabled(env)) << yes;
  }
  // Surrounding spaces are not trimmed, so " true" counts as no.
  for (const char* no : {"0", "yes", "", " true", "true "}) {
    env.set("TOVANTA_AGENT_LOG", no);
    EXPECT_FALSE(agent_log_env_enabled(env)) << no;
    EXPECT_FALSE(session_log_auto_create_enabled(env)) << no;
  }
  // The agent variable still holds "true ", which counts as no, so the result below comes from the
  // file variable alone. Being set is enough, even with an empty name that cannot be opened.
  env.set("TOVANTA_ORVEL_LOG_FILE", "");
  EXPECT_TRUE(session_log_auto_create_enabled(env));
}

// One case of the session-log decision: which file becomes the session log, and what standard error shows.
TEST(SessionLogResolution, EnvironmentAndExistingFiles) {
  struct Case {
    const char* name;
    // Sets up variables and files before the session log is built.
    std::function<void(FakeSources&, const TempDir&)> arrange;
    // A function of the temporary folder, because its path is not known when the table is built.
    // No value means that no session log is chosen.
    std::function<std::optional<fs::path>(const TempDir&)> expected;
    // How the single standard-error line begins; empty means that nothing may be printed.
    std::string error_start;
  };
  const auto none = [](const TempDir&) { return std::optional<fs::path>(); };
  // The cases run from the strongest request to the weakest: a named file, then the agent switch,
  // then a search for an existing orvel.log. The search alone never creates a file, so without a
  // match there is no session log.
  const Case cases[] = {
      {"nothing asks for it", [](FakeSources&, const TempDir&) {}, none, ""},
      {"named file, folders created",
       [](FakeSources& f, const TempDir& t) {
         f.env->set("TOVANTA_ORVEL_LOG_FILE", (t.root() / "a/b/s.log").string());
       },
       [](const TempDir& t) { return std::optional(t.root() / "a/b/s.log"); }, ""},
      {"named file wins over an existing one",
       [](FakeSources& f, const TempDir& t) {
         // This file lies where the search would find it, so the case shows that the named file
         // takes precedence.
         write_text(t.deep() / "orvel.log", "old");
         f.env->set("TOVANTA_ORVEL_LOG_FILE", (t.root() / "s.log").string());
       },
       [](const TempDir& t) { return std::optional(t.root() / "s.log"); }, ""},
      {"empty name", [](FakeSources& f, const TempDir&) { f.env->set("TOVANTA_ORVEL_LOG_FILE", ""); }, none,
       "[ORVEL LOG] Failed to create/truncate session log file '': No such file or directory (os error 2)\n"},
      {"folder cannot be made",
       [](FakeSources& f, const TempDir& t) {
         // A regular file stands where a folder is needed, so file/sub cannot be created.
         write_text(t.root() / "file", "");
         f.env->set("TOVANTA_ORVEL_LOG_FILE", (t.root() / "file/sub/s.log").string());
       },
       none, "[ORVEL LOG] Failed to create session log directory '"},
      {"agent log in the workspace root",
       [](FakeSources& f, const TempDir& t) {
         f.env->set("TOVANTA_AGENT_LOG", "TRUE");
         // Neither ws nor new exists yet; the expected file can be there only if the folders are
         // made on the way.
         f.env->set("TOVANTA_WORKSPACE_DIR", (t.root() / "ws/new").string());
       },
       [](const TempDir& t) { return std::optional(t.root() / "ws/new/orvel.log"); }, ""},
      {"agent log without a workspace variable: the working folder",
       [](FakeSources& f, const TempDir&) { f.env->set("TOVANTA_AGENT_LOG", "1"); },
       [](const TempDir& t) { return std::optional(t.deep() / "orvel.log"); }, ""},
      {"agent log yes", [](FakeSources& f, const TempDir&) { f.env->set("TOVANTA_AGENT_LOG", "yes"); }, none, ""},
      {"agent log 0", [](FakeSources& f, const TempDir&) { f.env->set("TOVANTA_AGENT_LOG", "0"); }, none, ""},
      {"existing file in the workspace variable's folder",
       [](FakeSources& f, const TempDir& t) {
         // No switch is set here: an orvel.log that already exists is enough to turn the session
         // log on.
         write_text(t.root() / "ws/orvel.log", "old");
         f.env->set("TOVANTA_WORKSPACE_DIR", (t.root() / "ws").string());
       },
       [](const TempDir& t) { return std::optional(t.root() / "ws/orvel.log"); }, ""},
      {"existing file in the working folder's parent",
       [](FakeSources& f, const TempDir& t) {
         write_text(t.deep() / "orvel.log", "old");
         f.system->working_dir = t.deep() / "work";
       },
       [](const TempDir& t) { return std::optional(t.deep() / "orvel.log"); }, ""},
      {"existing file beyond the tenth folder is not found",
       [](FakeSources& f, const TempDir& t) {
         write_text(t.deep() / "orvel.log", "old");
         // The search covers the starting folder and nine ancestors. Here the folder named 10 is
         // the first and the one named 1 is the tenth, so deep() would be the eleventh and its
         // file is missed.
         f.system->working_dir = t.deep() / "1/2/3/4/5/6/7/8/9/10";
       },
       none, ""},
      {"existing file beside the executable",
       [](FakeSources& f, const TempDir& t) {
         write_text(t.root() / "d1/orvel.log", "old");
         // The default working folder is d10, and d1 is the tenth folder counted from there, so a
         // search from it would find the file too. Failing it leaves the executable as the route.
         f.system->working_dir = fail("gone");
         // Points the workspace at a folder without an orvel.log, so that the match has to come
         // from the search above the executable: bin, d2, then d1.
         f.env->set("TOVANTA_WORKSPACE_DIR", (t.root() / "ws").string());
         f.system->executable = t.root() / "d1/d2/bin/app";
       },
       [](const TempDir& t) { return std::optional(t.root() / "d1/orvel.log"); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder and new fakes per case, so a log left by one case cannot be found by the next.
    TempDir temp;
    FakeSources fake(temp.deep());
    c.arrange(fake, temp);
    auto log = fake.session_log();
    const auto path = session_log_info(*log);
    const auto expected = c.expected(temp);
    EXPECT_EQ(path, expected);
    if (expected) {
      // Holds for files that contained "old" as well: choosing an existing file empties it.
      EXPECT_EQ(read_text(*expected), "");  // created, or emptied
    }
    if (c.error_start.empty()) {
      EXPECT_TRUE(fake.errors->empty());
    } else {
      // Has to be an assertion that stops the test, since front() on an empty vector is undefined.
      ASSERT_EQ(fake.errors->size(), 1u);
      // Just the beginning is compared, because the rest can hold the temporary path.
      EXPECT_TRUE(fake.errors->front().starts_with(c.error_start)) << fake.errors->front();
      EXPECT_TRUE(fake.errors->front().ends_with("\n"));
    }
  }
}

TEST(SessionLogResolution, DecidedOnceAndEmptiedOnlyThen) {
  TempDir temp;
  FakeSources fake(temp.deep());
  const auto file = temp.root() / "s.log";
  write_text(file, "previous run\n");
  fake.env->set("TOVANTA_ORVEL_LOG_FILE", file.string());
  auto log = fake.session_log();
  append_session_log(*log, "one\n");
  // Changing the variable after the first use must have no effect: "two" still goes to the first
  // file.
  fake.env->set("TOVANTA_ORVEL_LOG_FILE", (temp.root() / "other.log").string());
  append_session_log(*log, "two\n");
  EXPECT_EQ(session_log_info(*log), file);
  // "previous run" is gone but "one" survived the second append, so the file was emptied a single
  // time.
  EXPECT_EQ(read_text(file), "one\ntwo\n");

  // A deleted file is not made again.
  fs::remove(file);
  // Appending does not create the file, so this line is lost without an error to the caller.
  append_session_log(*log, "three\n");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(LoggingCommandsTest, LogPathWithoutASessionLog) {
  EXPECT_EQ(run("logging_list_log_files"), "[]");
  clock.set_unix_time_ms(1'704'164'706'789);
  // Without a session log the paths are empty strings, not null, and the call still succeeds. The
  // date follows the fake clock.
  EXPECT_EQ(run("logging_get_log_path"),
            R"({"agent_log_env_enabled":false,"auto_logging_enabled":true,"date":"2024-01-02","log_directory":"",)"
            R"("session_log_active":false,"session_log_auto_create_enabled":false,"session_log_file":"",)"
            R"("session_log_preexisting":false,"today_log_file":""})");
  // Reading falls back to orvel.log in the workspace root, which is the working folder here
  // because no workspace variable is set.
  EXPECT_EQ(run("logging_read_log_file"), "rejected: Log file not found: " + (temp.deep() / "orvel.log").string());
}

TEST_F(LoggingCommandsTest, LogPathListAndReadOfAnActiveSessionLog) {
  // Both variables must be set before the first run(), which makes the state and its session log.
  fake.env->set("TOVANTA_AGENT_LOG", "true");
  fake.env->set("TOVANTA_WORKSPACE_DIR", (temp.root() / "ws").string());
  const auto file = temp.root() / "ws" / "orvel.log";
  run("logging_warn", log_args("web", "written"));

  const Json info = Json::parse(run("logging_get_log_path"));
  EXPECT_EQ(info["agent_log_env_enabled"], true);
  EXPECT_EQ(info["session_log_active"], true);
  EXPECT_EQ(info["session_log_auto_create_enabled"], true);
  EXPECT_EQ(info["session_log_file"], file.string());
  EXPECT_EQ(info["today_log_file"], file.string());
  EXPECT_EQ(info["log_directory"], (temp.root() / "ws").string());
  // True although this run created the file: the value tells whether the file exists at the time
  // of the call, as its change after the removal below confirms.
  EXPECT_EQ(info["session_log_preexisting"], true);

  const Json list = Json::parse(run("logging_list_log_files"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "orvel.log");
  EXPECT_EQ(list[0]["path"], file.string());
  EXPECT_EQ(list[0]["size_bytes"], fs::file_size(file));
  // The time comes from the real file system and not from the fake clock, so there is just a lower
  // bound to check.
  EXPECT_GT(list[0]["modified"].get<std::uint64_t>(), 1'600'000'000u);
  EXPECT_EQ(list[0].dump().find("{\"modified\""), 0u);

  const std::string text = read_text(file);
  EXPECT_TRUE(text.ends_with("[WARN] [web] written\n"));
  EXPECT_EQ(Json::parse(run("logging_read_log_file")), text);
  // A date is accepted but does not select another file; the same text comes back.
  EXPECT_EQ(Json::parse(run("logging_read_log_file", Json{{"date", "1999-01-01"}})), text);

  fs::remove(file);
  const Json after = Json::parse(run("logging_get_log_path"));
  // The choice of file outlives the file itself: the log stays active and listed, with size 0,
  // while reading is rejected.
  EXPECT_EQ(after["session_log_active"], true);
  EXPECT_EQ(after["session_log_preexisting"], false);
  EXPECT_EQ(Json::parse(run("logging_list_log_files"))[0]["size_bytes"], 0);
  EXPECT_EQ(run("logging_read_log_file"), "rejected: Log file not found: " + file.string());
}

TEST_F(LoggingCommandsTest, ReadLogFileReadsAFileFoundAboveTheWorkspaceRoot) {
  // The session log found in the working folder's parent is what the read command returns, not the missing
  // "orvel.log" of the workspace root (the working folder itself).
  write_text(temp.deep() / "orvel.log", "from the previous run\n");
  // Must come before the first run(), whose search starts in this folder and finds the file one
  // level up.
  fake.system->working_dir = temp.deep() / "work";
  run("logging_info", log_args("web", "this run"));
  const std::string text = Json::parse(run("logging_read_log_file"));
  EXPECT_TRUE(text.ends_with("[INFO] [web] this run\n")) << text;
  // The old text is gone because taking over the existing file emptied it before this run's entry
  // was written.
  EXPECT_EQ(text.find("previous run"), std::string::npos);

  // The bytes 0xff and 0xfe never occur in UTF-8. The read is rejected as a whole; no replacement
  // characters are put in.
  write_text(temp.deep() / "orvel.log", "\xff\xfe");
  EXPECT_EQ(run("logging_read_log_file"), "rejected: Failed to read log file: stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace tovanta::logging
