/*
 * Sends JSON bodies to the logging commands through the dispatcher and compares the reply text, so
 * argument parsing, defaults, error wording and effects on disk are checked together. Entries
 * reach the ring either straight through add_log_entry on store() or through run(), which makes
 * the managed state on first use and then answers the command. Both ways share one LoggingState
 * per test, so the order of calls within a test matters. Time comes from the fake clock and files
 * land in the fixture's temporary folder, which makes timestamps and paths predictable.
 */
#include <gtest/gtest.h>

#include <regex>

#include "ipc/command_table.h"
#include "logging/log_queries.h"
#include "logging_test_support.h"

namespace tovanta::logging {
namespace {

using testing::log_args;
using testing::LoggingCommandsTest;
using testing::read_text;

// Keeps the order of the reply, so callers check the order of entries as well as their content. A
// "rejected: ..." reply is not JSON and makes the parse throw, which fails the test.
std::vector<std::string> messages_of(const std::string& reply) {
  std::vector<std::string> out;
  for (const auto& entry : Json::parse(reply)) out.push_back(entry["message"]);
  return out;
}

TEST_F(LoggingCommandsTest, RegistersTheTwentyCommandsOfTheTable) {
  // Makes the LoggingState and puts it under management before validate() looks at the states;
  // this test never calls run(), which would otherwise do it.
  store();
  EXPECT_TRUE(commands.validate(states)) << commands.validate(states).error();
  std::vector<std::string> registered;
  for (const auto& handler : commands.handlers()) {
    // "greet" lacks the logging_ prefix that the table is filtered by below, so keeping it would
    // break the equality.
    if (handler->name != "greet") registered.push_back(handler->name);
  }
  std::vector<std::string> table;
  for (const auto& spec : ipc::command_table()) {
    if (spec.name.starts_with("logging_")) table.emplace_back(spec.name);
  }
  // Sorting just this side means the comparison also requires the logging rows of the command
  // table to stand in ascending name order.
  std::sort(registered.begin(), registered.end());
  EXPECT_EQ(registered.size(), 20u);
  EXPECT_EQ(registered, table);
}

TEST_F(LoggingCommandsTest, LevelCommandsStoreAtTheirLevel) {
  // The command name doubles as the message. logging_trace replies "null" like the others although
  // its entry is dropped, so a caller cannot tell from the reply that nothing was stored.
  for (const char* command : {"logging_error", "logging_warn", "logging_info", "logging_debug", "logging_trace"}) {
    EXPECT_EQ(run(command, log_args("web", command)), "null");
  }
  // Adds the second "error" that ends the expected list, showing that the level given in the body
  // is used.
  EXPECT_EQ(run("logging_add", Json{{"level", "error"}, {"source", "web"}, {"message", "added"}}), "null");
  const Json entries = Json::parse(run("logging_get_recent"));
  std::vector<std::string> levels;
  for (const auto& entry : entries) levels.push_back(entry["level"]);
  // trace is below the initial minimum level
  EXPECT_EQ(levels, (std::vector<std::string>{"error", "warn", "info", "debug", "error"}));

  EXPECT_EQ(run("logging_info", Json{{"source", "web"}}),
            "rejected: invalid args `message` for command `logging_info`: command logging_info missing required key "
            "message");
  EXPECT_EQ(run("logging_add", Json{{"level", "Info"}, {"source", "web"}, {"message", "m"}}),
            "rejected: invalid args `level` for command `logging_add`: unknown variant `Info`, expected one of "
            "`trace`, `debug`, `info`, `warn`, `error`");
}

TEST_F(LoggingCommandsTest, ReadingNewestRecordsAndFilteredPages) {
  // Each message is its own position, so the first and last message of a reply reveal which window
  // was returned.
  for (int i = 1; i <= 150; ++i) add_log_entry(store(), LogLevel::info, "app", std::to_string(i), std::nullopt);

  // Without a count the newest 50 entries come back, oldest of them first: 150 - 50 + 1 = 101 up
  // to 150.
  auto recent = messages_of(run("logging_get_recent"));
  ASSERT_EQ(recent.size(), 50u);
  EXPECT_EQ(recent.front(), "101");
  EXPECT_EQ(recent.back(), "150");
  // Zero is taken as a real count and does not fall back to the default of 50.
  EXPECT_EQ(run("logging_get_recent", Json{{"count", 0}}), "[]");
  EXPECT_EQ(messages_of(run("logging_get_recent", Json{{"count", 1000}})).size(), 150u);
  EXPECT_EQ(run("logging_get_recent", Json{{"count", "5"}}),
            "rejected: invalid args `count` for command `logging_get_recent`: invalid type: string \"5\", expected "
            "u64");

  // The default page holds 100 entries and starts at the oldest one, whereas logging_get_recent
  // counts from the newest.
  auto page = messages_of(run("logging_get"));
  ASSERT_EQ(page.size(), 100u);
  EXPECT_EQ(page.front(), "1");
  EXPECT_EQ(page.back(), "100");
  page = messages_of(run("logging_get", Json{{"filter", Json{{"offset", 100}}}}));
  ASSERT_EQ(page.size(), 50u);
  EXPECT_EQ(page.front(), "101");
  // An offset past the 150 entries gives an empty page, not a rejection.
  EXPECT_EQ(run("logging_get", Json{{"filter", Json{{"offset", 151}}}}), "[]");
  EXPECT_EQ(run("logging_get", Json{{"filter", Json{{"limit", 0}}}}), "[]");
  // The record also arrives as an array of its five fields.
  page = messages_of(run("logging_get", Json{{"filter", Json::array({nullptr, nullptr, "14", 3, 1})}}));
  // The search text "14" matches 14, 114 and 140 to 149. The array gives limit 3 and then offset
  // 1, so 14 is skipped and the next three remain; the two leading nulls filter nothing.
  EXPECT_EQ(page, (std::vector<std::string>{"114", "140", "141"}));
  // A short array is refused; the fields it lacks are not filled with defaults, unlike absent keys
  // in the object form.
  EXPECT_TRUE(run("logging_get", Json{{"filter", Json::array({nullptr})}})
                  .ends_with("invalid length 1, expected struct LogFilterOptions with 5 elements"));
}

TEST_F(LoggingCommandsTest, FiltersBySourceLevelAndMessageIgnoringCase) {
  add_log_entry(store(), LogLevel::info, "app", "Started", std::nullopt);
  // The details carry the word "hidden" so that the search below can show they are not looked at.
  add_log_entry(store(), LogLevel::warn, "MyApp", "Slow start", Json{{"search", "hidden"}});
  add_log_entry(store(), LogLevel::error, "application", "failed", std::nullopt);
  add_log_entry(store(), LogLevel::error, "network", "START over", std::nullopt);
  add_log_entry(store(), LogLevel::debug, "ÄPP", "unicode", std::nullopt);

  // The source filter matches part of a name: "APP" finds app, MyApp and application. "ÄPP" stays
  // out because Ä is not folded to A.
  EXPECT_EQ(messages_of(run("logging_get", Json{{"filter", Json{{"source", "APP"}}}})),
            (std::vector<std::string>{"Started", "Slow start", "failed"}));
  // Case folding has to reach beyond ASCII for "äpp" to find "ÄPP".
  EXPECT_EQ(messages_of(run("logging_get", Json{{"filter", Json{{"source", "äpp"}}}})),
            (std::vector<std::string>{"unicode"}));
  // The level is a threshold, not an exact match: warn lets both errors through and drops the info
  // and debug entries.
  EXPECT_EQ(messages_of(run("logging_get", Json{{"filter", Json{{"level", "warn"}}}})),
            (std::vector<std::string>{"Slow start", "failed", "START over"}));
  // The search reads the message only, never the source or the details.
  EXPECT_EQ(messages_of(run("logging_get", Json{{"filter", Json{{"search", "start"}}}})),
            (std::vector<std::string>{"Started", "Slow start", "START over"}));
  EXPECT_EQ(messages_of(run("logging_get", Json{{"filter", Json{{"search", "hidden"}}}})).size(), 0u);
  // Filters combine with "and": two entries are errors, but just the one from "application" also
  // matches the source.
  EXPECT_EQ(messages_of(run("logging_get", Json{{"filter", Json{{"level", "error"}, {"source", "app"}}}})),
            (std::vector<std::string>{"failed"}));
}

TEST_F(LoggingCommandsTest, StatsOfAnEmptyAndAFilledRing) {
  // An empty ring still reports each key, with null for the times. Comparing the raw text fixes
  // the key order as well.
  EXPECT_EQ(run("logging_stats"), R"({"total_entries":0,"entries_by_level":{},"sources":[],"oldest_timestamp":null,)"
                                  R"("newest_timestamp":null,"file_logging_enabled":false,"log_file_path":null})");

  clock.set_unix_time_ms(1'704'164'706'789);
  add_log_entry(store(), LogLevel::info, "b", "m", std::nullopt);
  // The two later entries share this time, so the newest timestamp ends in .794, which is .789
  // plus 5 ms.
  clock.advance(std::chrono::milliseconds(5));
  add_log_entry(store(), LogLevel::info, "a", "m", std::nullopt);
  add_log_entry(store(), LogLevel::error, "b", "m", std::nullopt);
  const Json stats = Json::parse(run("logging_stats"));
  EXPECT_EQ(stats["total_entries"], 3);
  // The keys here are upper-case level names, while entries carry lower-case ones. Levels without
  // entries have no key.
  EXPECT_EQ(stats["entries_by_level"], (Json{{"ERROR", 1}, {"INFO", 2}}));
  // Sources b, a and b count as two. The order of the list is left unchecked.
  EXPECT_EQ(stats["sources"].size(), 2u);
  EXPECT_EQ(stats["oldest_timestamp"], "2024-01-02T03:05:06.789Z");
  EXPECT_EQ(stats["newest_timestamp"], "2024-01-02T03:05:06.794Z");
}

TEST_F(LoggingCommandsTest, ClearRepliesWithTheNumberRemoved) {
  for (int i = 0; i < 7; ++i) add_log_entry(store(), LogLevel::info, "app", "m", std::nullopt);
  // Raising the minimum after the entries are stored shows that it does not remove them: the clear
  // below still counts all 7 info entries.
  store().set_min_level(LogLevel::warn);
  EXPECT_EQ(run("logging_clear"), "7");
  EXPECT_EQ(run("logging_clear"), "0");
  // Clearing empties the ring but keeps the minimum level.
  EXPECT_EQ(run("logging_get_level"), "\"warn\"");
}

TEST_F(LoggingCommandsTest, LevelIsSetOnlyByExactLowerCaseNames) {
  EXPECT_EQ(run("logging_get_level"), "\"debug\"");
  EXPECT_TRUE(run("logging_set_level", Json{{"level", "Debug"}}).starts_with("rejected: invalid args `level`"));
  EXPECT_TRUE(run("logging_set_level", Json{{"level", 1}}).starts_with("rejected: invalid args `level`"));
  // The two refused calls must leave the level as it was.
  EXPECT_EQ(run("logging_get_level"), "\"debug\"");
  EXPECT_EQ(run("logging_set_level", Json{{"level", "trace"}}), "null");
  EXPECT_EQ(run("logging_get_level"), "\"trace\"");
  // At the initial debug level this entry would be dropped, so finding it proves that the new
  // level took effect.
  run("logging_trace", log_args("web", "now stored"));
  EXPECT_EQ(messages_of(run("logging_get_recent")), (std::vector<std::string>{"now stored"}));
}

TEST_F(LoggingCommandsTest, ExportsThePrettyJsonOfTheRing) {
  // The reply is a JSON string that contains JSON text, hence the quotes around the empty array.
  EXPECT_EQ(run("logging_export"), "\"[]\"");
  clock.set_unix_time_ms(1'704'164'706'789);
  add_log_entry(store(), LogLevel::warn, "web", "hello", Json{{"k", 1}});
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"timestamp\": \"2024-01-02T03:05:06.789Z\",\n"
      "    \"level\": \"warn\",\n"
      "    \"source\": \"web\",\n"
      "    \"message\": \"hello\",\n"
      "    \"details\": {\n"
      "      \"k\": 1\n"
      "    }\n"
      "  }\n"
      "]";
  // Json(expected) wraps the text as a string value without parsing it, so indentation and key
  // order are compared exactly.
  EXPECT_EQ(Json::parse(run("logging_export")), Json(expected));

  // To the application log folder by default, with the file-name timestamp.
  const Json written = Json::parse(run("logging_export_to_file"));
  // The colons and the dot of the timestamp become hyphens: 03:05:06.789Z turns into
  // 03-05-06-789Z.
  const auto target = log_dir() / "tovanta_export_2024-01-02T03-05-06-789Z.json";
  EXPECT_EQ(written, target.string());
  EXPECT_EQ(read_text(target), expected);
  // Compared for equality, so a permission bit for group or others fails the test.
  EXPECT_EQ(std::filesystem::status(target).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A second export in the same millisecond replaces the first.
  add_log_entry(store(), LogLevel::info, "web", "more", std::nullopt);
  EXPECT_EQ(Json::parse(run("logging_export_to_file")), target.string());
  // Two entries in one parsable document show that the file was replaced; text appended to the
  // first export would not parse.
  EXPECT_EQ(Json::parse(read_text(target)).size(), 2u);

  // A given path is used unchanged; its folder is not created.
  const auto given = temp.root() / "mine.json";
  EXPECT_EQ(Json::parse(run("logging_export_to_file", Json{{"path", given.string()}})), given.string());
  EXPECT_EQ(Json::parse(read_text(given)).size(), 2u);
  const auto missing = temp.root() / "nowhere" / "x.json";
  EXPECT_EQ(run("logging_export_to_file", Json{{"path", missing.string()}}),
            "rejected: Failed to write export file: No such file or directory (os error 2)");
}

TEST_F(LoggingCommandsTest, ConfiguringTheFileLog) {
  const auto default_path = log_dir() / "tovanta_orvel.log";
  EXPECT_EQ(Json::parse(run("logging_configure_file", Json{{"config", Json{{"enabled", true}}}})),
            default_path.string());
  EXPECT_TRUE(std::filesystem::is_directory(log_dir()));
  EXPECT_FALSE(std::filesystem::exists(default_path));  // made by the next record
  run("logging_info", log_args("web", "to the file", "d"));
  // Details are written as JSON, so the string d appears in quotes.
  EXPECT_TRUE(read_text(default_path).ends_with("[INFO] [web] to the file | Details: \"d\"\n"));

  const Json stats = Json::parse(run("logging_stats"));
  EXPECT_EQ(stats["file_logging_enabled"], true);
  EXPECT_EQ(stats["log_file_path"], default_path.string());

  // Config as an array: enabled, then path. When switched off, the path is not used and the reply
  // is an empty JSON string.
  EXPECT_EQ(run("logging_configure_file", Json{{"config", Json::array({false, "/ignored"})}}), "\"\"");
  run("logging_info", log_args("web", "not to the file"));
  EXPECT_EQ(read_text(default_path).find("not to the file"), std::string::npos);
  EXPECT_EQ(Json::parse(run("logging_stats"))["log_file_path"], nullptr);

  EXPECT_EQ(run("logging_configure_file", Json{{"config", Json{{"path", "x"}}}}),
            "rejected: invalid args `config` for command `logging_configure_file`: missing field `enabled`");
}

TEST_F(LoggingCommandsTest, PathsAPageNamesPassTheFileScopeBeforeAnythingIsWritten) {
  const auto forbidden = (temp.root() / "forbidden" / "x.json").string();
  // The folder exists, so a missing folder cannot be what stops the writes; the refusal has to
  // come from the file scope.
  std::filesystem::create_directory(temp.root() / "forbidden");
  const std::vector<std::pair<std::string, Json>> calls = {
      {"logging_configure_file", {{"config", {{"enabled", true}, {"path", forbidden}}}}},
      {"logging_export_to_file", {{"path", forbidden}}},
      {"logging_save_debug_report", {{"path", forbidden}}},
  };
  for (const auto& [command, body] : calls) EXPECT_EQ(run(command, body), "rejected: forbidden path: " + forbidden);
  // Had the refused configure call taken effect, this entry would create the file in the forbidden
  // folder.
  run("logging_info", log_args("web", "nowhere"));
  EXPECT_TRUE(std::filesystem::is_empty(temp.root() / "forbidden"));
  EXPECT_EQ(Json::parse(run("logging_stats"))["log_file_path"], nullptr);
}

TEST_F(LoggingCommandsTest, AFailedFolderStepLeavesTheSwitchOnAndTheOldPath) {
  const auto own = temp.root() / "own.log";
  run("logging_configure_file", Json{{"config", Json{{"enabled", false}, {"path", own.string()}}}});
  // Establishes the working setting, own.log and switched on, that the failing calls below must
  // not disturb.
  run("logging_configure_file", Json{{"config", Json{{"enabled", true}, {"path", own.string()}}}});
  // With both variables gone no data folder can be worked out, so calls that rely on the default
  // path fail before touching the disk.
  fake.env->unset("XDG_DATA_HOME");
  fake.env->unset("HOME");
  const std::string reply = run("logging_configure_file", Json{{"config", Json{{"enabled", true}}}});
  EXPECT_TRUE(reply.starts_with("rejected: Failed to get log directory: ")) << reply;
  EXPECT_TRUE(run("logging_export_to_file").starts_with("rejected: Failed to get log directory: "));

  // A data folder that is a file cannot hold the log folder.
  testing::write_text(temp.root() / "blocked", "");
  // Now the folder name can be worked out but not created, which gives a different message from
  // the one above.
  fake.env->set("XDG_DATA_HOME", (temp.root() / "blocked").string());
  EXPECT_TRUE(run("logging_configure_file", Json{{"config", Json{{"enabled", true}}}})
                  .starts_with("rejected: Failed to create log directory: "));
  const Json stats = Json::parse(run("logging_stats"));
  EXPECT_EQ(stats["file_logging_enabled"], true);
  EXPECT_EQ(stats["log_file_path"], own.string());
}

}  // namespace
}  // namespace tovanta::logging
