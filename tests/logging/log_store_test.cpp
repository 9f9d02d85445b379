/*
 * Checks how a log entry is filtered by level, kept in a bounded ring and written as a line to the
 * session log and, when switched on, to a separate file log. Tests add entries with
 * add_log_entry() and read them back through all() and from the files themselves. The clock stands
 * still, so entries share one timestamp and expected lines can be written out in full.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fakes/fake_clock.h"
#include "logging/log_queries.h"
#include "logging/logging_state.h"
#include "logging_test_support.h"

namespace tovanta::logging {
namespace {

using testing::FakeSources;
using testing::read_text;
using testing::TempDir;

// A store whose session log is the file "session.log" in a temporary folder.
class LogStoreTest : public ::testing::Test {
 protected:
  TempDir temp;
  fakes::FakeClock clock;
  // `fake` and `session_file` are initialised from `temp`, so they must stay below it.
  FakeSources fake{temp.deep()};
  std::filesystem::path session_file = temp.root() / "session.log";
  // Declared last and so destroyed first, while the clock and the folder still exist.
  std::unique_ptr<LoggingState> state;

  void SetUp() override {
    clock.set_unix_time_ms(1'704'164'706'789);  // 2024-01-02T03:05:06.789Z
    // Must be set before fake.session_log() is called on the next line, since the session log's
    // path comes from this variable.
    fake.env->set("TOVANTA_ORVEL_LOG_FILE", session_file.string());
    state = std::make_unique<LoggingState>(clock, fake.session_log());
  }

  // Asks for max_entries records so that a test sees the whole ring and not just its tail. The
  // oldest record comes first.
  std::vector<LogEntry> all() const { return recent_entries(*state, LoggingState::max_entries); }
};

TEST_F(LogStoreTest, TraceIsDroppedAtTheInitialLevelDebugIsKept) {
  EXPECT_EQ(state->min_level(), LogLevel::debug);
  add_log_entry(*state, LogLevel::trace, "app", "too fine", std::nullopt);
  EXPECT_TRUE(all().empty());
  // A dropped entry must not reach the session log either: the level filter applies to both.
  EXPECT_EQ(read_text(session_file), "");

  add_log_entry(*state, LogLevel::debug, "app", "kept", std::nullopt);
  ASSERT_EQ(all().size(), 1u);
  EXPECT_EQ(read_text(session_file), "[2024-01-02T03:05:06.789Z] [DEBUG] [app] kept\n");

  // Lowering the level affects later entries; the trace dropped earlier does not come back, so the
  // count is 2 and not 3.
  state->set_min_level(LogLevel::trace);
  add_log_entry(*state, LogLevel::trace, "app", "now kept", std::nullopt);
  EXPECT_EQ(all().size(), 2u);
}

TEST_F(LogStoreTest, TheThousandAndFirstRecordEvictsTheFirst) {
  for (int i = 1; i <= 1000; ++i) add_log_entry(*state, LogLevel::info, "app", std::to_string(i), std::nullopt);
  EXPECT_EQ(all().size(), 1000u);
  EXPECT_EQ(all().front().message, "1");

  // One entry beyond the limit: the size stays at 1000, "1" is gone and "2" is now the front.
  add_log_entry(*state, LogLevel::info, "app", "1001", std::nullopt);
  const auto entries = all();
  ASSERT_EQ(entries.size(), 1000u);
  EXPECT_EQ(entries.front().message, "2");
  EXPECT_EQ(entries.back().message, "1001");
}

// The session log appends details as " | <json>", the file log as " | Details: <json>". Both logs
// get the same four entries here, so their expected texts differ in just that.
TEST_F(LogStoreTest, LinesCarryDetailsInTheirTwoSuffixForms) {
  const auto file_log = temp.root() / "file.log";
  // The file log needs both the switch and a path.
  state->set_file_logging_enabled(true);
  state->set_log_file_path(file_log);

  // Text details are written as JSON, so they keep their quotes and the inner quotes are escaped.
  add_log_entry(*state, LogLevel::warn, "[Net] app", "as text", Json("plain \"quoted\""));
  add_log_entry(*state, LogLevel::error, "app", "as object", Json{{"b", Json::array({1, 2})}, {"a", nullptr}});
  // A JSON null counts as no details: the line has no suffix, and the stored entry has no value.
  add_log_entry(*state, LogLevel::info, "app", "null details", Json(nullptr));
  // A line break in a message is written as it is, so one record can take up two lines of the
  // file.
  add_log_entry(*state, LogLevel::info, "app", "two\nlines", std::nullopt);

  EXPECT_EQ(read_text(session_file),
            "[2024-01-02T03:05:06.789Z] [WARN] [[Net] app] as text | \"plain \\\"quoted\\\"\"\n"
            "[2024-01-02T03:05:06.789Z] [ERROR] [app] as object | {\"a\":null,\"b\":[1,2]}\n"
            "[2024-01-02T03:05:06.789Z] [INFO] [app] null details\n"
            "[2024-01-02T03:05:06.789Z] [INFO] [app] two\nlines\n");
  // A log file created here is the user's alone.
  EXPECT_EQ(std::filesystem::status(file_log).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(read_text(file_log),
            "[2024-01-02T03:05:06.789Z] [WARN] [[Net] app] as text | Details: \"plain \\\"quoted\\\"\"\n"
            "[2024-01-02T03:05:06.789Z] [ERROR] [app] as object | Details: {\"a\":null,\"b\":[1,2]}\n"
            "[2024-01-02T03:05:06.789Z] [INFO] [app] null details\n"
            "[2024-01-02T03:05:06.789Z] [INFO] [app] two\nlines\n");

  const auto entries = all();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_FALSE(entries[2].details.has_value());
  // The record form keeps a fixed order that starts with the timestamp, while the map form below
  // sorts its keys. Both write the level in lower case, unlike the log lines.
  EXPECT_EQ(to_record_json(entries[2]).dump(),
            R"({"timestamp":"2024-01-02T03:05:06.789Z","level":"info","source":"app","message":"null details",)"
            R"("details":null})");
  EXPECT_EQ(to_map_json(entries[0]).dump(),
            R"({"details":"plain \"quoted\"","level":"warn","message":"as text","source":"[Net] app",)"
            R"("timestamp":"2024-01-02T03:05:06.789Z"})");
}

// A failing file log does not affect the other two destinations, the ring and the session log, and
// add_log_entry() still returns normally.
TEST_F(LogStoreTest, AFileLogThatCannotBeWrittenLosesOnlyItsLine) {
  const auto unreachable = temp.root() / "missing" / "file.log";
  state->set_file_logging_enabled(true);
  state->set_log_file_path(unreachable);
  add_log_entry(*state, LogLevel::info, "app", "still stored", std::nullopt);
  EXPECT_EQ(all().size(), 1u);
  // The missing folder is not created on the way.
  EXPECT_FALSE(std::filesystem::exists(unreachable.parent_path()));
  EXPECT_NE(read_text(session_file).find("still stored"), std::string::npos);

  // Switched off, the path set or not, the file log gets nothing.
  const auto file_log = temp.root() / "off.log";
  state->set_log_file_path(file_log);
  state->set_file_logging_enabled(false);
  add_log_entry(*state, LogLevel::info, "app", "not in the file log", std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(file_log));
}

// The timestamps are equal, so they cannot serve to order records; position in the ring and in the
// file does.
TEST_F(LogStoreTest, RecordsOfOneMillisecondKeepTheirOrder) {
  for (const char* message : {"first", "second", "third"}) {
    add_log_entry(*state, LogLevel::info, "app", message, std::nullopt);
  }
  const auto entries = all();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].timestamp, entries[2].timestamp);
  EXPECT_EQ(entries[0].message + entries[1].message + entries[2].message, "firstsecondthird");
  const std::string lines = read_text(session_file);
  EXPECT_LT(lines.find("first"), lines.find("second"));
  EXPECT_LT(lines.find("second"), lines.find("third"));
}

// Four threads with 100 entries each make 400, well under the ring's 1000, so a lower count would
// mean a lost record and not an eviction.
TEST_F(LogStoreTest, ConcurrentWritersLoseNoRecordAndNoLine) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value, because the loop variable changes while the threads run.
    writers.emplace_back([this, t] {
      for (int i = 0; i < 100; ++i) {
        add_log_entry(*state, LogLevel::info, "thread" + std::to_string(t), std::to_string(i), std::nullopt);
      }
    });
  }
  // Joining first makes sure that the writers are done before the ring and the file are read.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(all().size(), 400u);
  const std::string lines = read_text(session_file);
  // The messages contain no line breaks, so one newline stands for one record.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 400);
}

}  // namespace
}  // namespace tovanta::logging
