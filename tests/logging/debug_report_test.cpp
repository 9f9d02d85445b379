/*
 * Checks the commands that build a debug report from the log store and the system data, and that
 * save it to a file. Entries go straight into the store through add_log_entry(), while the report
 * is fetched with run() as reply text. A fake clock and fake system sources supply the time, host
 * and user, so reports can be compared with fixed values.
 */
#include "logging/debug_report.h"

#include <gtest/gtest.h>

#include <regex>

#include "logging_test_support.h"

namespace tovanta::logging {
namespace {

using testing::LoggingCommandsTest;
using testing::read_text;

// Compares the whole text, so key order counts as well. Empty statistics and lists are still
// written out, not omitted.
TEST_F(LoggingCommandsTest, ReportOfAnEmptyRing) {
  clock.set_unix_time_ms(1'704'164'706'789);
  // The architecture is taken from the build, since it differs between machines; the other values
  // are fixed.
  const std::string expected = std::string(R"({"app_version":"0.7.0",)") +
                               R"("log_stats":{"entries_by_level":{},"sources":[],"total_entries":0},)" +
                               R"("recent_errors":[],"recent_warnings":[],"report_time":"2024-01-02T03:05:06.789Z",)" +
                               R"("system":{"arch":")" + std::string(platform::build_target_arch()) +
                               R"(","hostname":"classroom-pc","os_type":"TestOS",)" +
                               R"("os_version":"1.0","platform":"linux","username":"teacher"}})";
  EXPECT_EQ(run("logging_create_debug_report"), expected);
}

// The lists stop at 20 and keep the earliest entries, so e21 to e25 are left out. The statistics
// are not cut: 25 errors, 1 warning and 1 info give 27.
TEST_F(LoggingCommandsTest, ReportHoldsTheOldestTwentyErrorsAndWarnings) {
  for (int i = 1; i <= 25; ++i) add_log_entry(store(), LogLevel::error, "web", "e" + std::to_string(i), std::nullopt);
  add_log_entry(store(), LogLevel::warn, "net", "w1", Json{{"code", 7}});
  add_log_entry(store(), LogLevel::info, "web", "i1", std::nullopt);
  // Without a host or user name the report falls back to fixed words, which differ in the case of
  // their first letter.
  fake.system->host.reset();
  fake.system->user.reset();

  const Json report = Json::parse(run("logging_create_debug_report"));
  ASSERT_EQ(report["recent_errors"].size(), 20u);
  EXPECT_EQ(report["recent_errors"][0]["message"], "e1");
  EXPECT_EQ(report["recent_errors"][19]["message"], "e20");
  ASSERT_EQ(report["recent_warnings"].size(), 1u);
  EXPECT_EQ(report["log_stats"]["total_entries"], 27);
  EXPECT_EQ(report["log_stats"]["entries_by_level"], (Json{{"ERROR", 25}, {"INFO", 1}, {"WARN", 1}}));
  // A source is listed once, in sorted order: "net" precedes "web" although "web" logged first.
  EXPECT_EQ(report["log_stats"]["sources"], (Json{"net", "web"}));
  EXPECT_EQ(report["system"]["hostname"], "unknown");
  EXPECT_EQ(report["system"]["username"], "Unknown");

  // Records in map form: keys in byte order, details null when absent, the level in lower case.
  const std::string text = run("logging_create_debug_report");
  // The pattern stops at the opening quote of the timestamp, because this test does not set the
  // clock.
  EXPECT_NE(text.find(R"({"details":null,"level":"error","message":"e1","source":"web","timestamp":")"),
            std::string::npos);
  EXPECT_NE(text.find(R"({"details":{"code":7},"level":"warn","message":"w1","source":"net","timestamp":")"),
            std::string::npos);
}

TEST_F(LoggingCommandsTest, SavedReportIsPrettyJsonInTheLogFolder) {
  clock.set_unix_time_ms(1'704'164'706'789);
  add_log_entry(store(), LogLevel::info, "web", "only info", std::nullopt);
  // The reply is a JSON string, so it is parsed to get the bare path.
  const std::string path = Json::parse(run("logging_save_debug_report"));
  // The file name uses hyphens where report_time has colons and a dot, as in 03-05-06-789Z.
  EXPECT_TRUE(
      std::regex_match(path, std::regex(".*/debug_report_\\d{4}-\\d{2}-\\d{2}T\\d{2}-\\d{2}-\\d{2}-\\d{3}Z\\.json")))
      << path;
  EXPECT_EQ(std::filesystem::path(path).parent_path(), log_dir());
  const std::string text = read_text(path);
  EXPECT_TRUE(
      text.starts_with("{\n  \"app_version\": \"0.7.0\",\n  \"log_stats\": {\n    \"entries_by_level\": {\n"
                       "      \"INFO\": 1\n    },\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\n}"));
  const Json saved = Json::parse(text);
  // The single info entry is counted in the statistics but belongs in neither list.
  EXPECT_EQ(saved["recent_errors"], Json::array());
  EXPECT_EQ(saved["recent_warnings"], Json::array());

  // A path given by the caller replaces the generated name and comes back unchanged.
  const auto given = temp.root() / "report.json";
  EXPECT_EQ(Json::parse(run("logging_save_debug_report", Json{{"path", given.string()}})), given.string());
  EXPECT_EQ(Json::parse(read_text(given))["log_stats"]["total_entries"], 1);
  // Missing folders are not created; the command is rejected with the system's error text.
  EXPECT_EQ(run("logging_save_debug_report", Json{{"path", (temp.root() / "no/such/r.json").string()}}),
            "rejected: Failed to write report file: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tovanta::logging
