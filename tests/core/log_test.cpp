/*
 * Drives the logging facade and its console sink through the one process-wide sink that install
 * and uninstall change and that ScopedCapture fills for its lifetime. Records go in through the
 * level functions and are read back either from the capture or from standard error. Because that
 * slot is global, a test that installs a sink by hand has to take it out again.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include "fakes/capture_sink.h"

namespace tovanta::log {
namespace {

TEST(LogFacade, RecordsBeforeASinkGoNowhere) {
  // Clears any sink left from earlier, so that even error, which passes every filter tested below,
  // is reported as disabled.
  uninstall();
  EXPECT_FALSE(enabled(Level::error));
  error("Tovanta", "dropped {}", 1);  // must not crash or print
  fakes::ScopedCapture capture;
  EXPECT_TRUE(capture.sink().records().empty());
}

TEST(LogFacade, MaximumLevelFiltersRecords) {
  fakes::ScopedCapture capture(Level::info);
  debug("Tovanta::commands::window", "[window] hidden");
  info("Tovanta::commands::window", "[window] shown {}", "main");
  warn("Tovanta", "careful");
  const auto records = capture.sink().records();
  // Three records go in and two come out: debug is below the info maximum, while info and warn
  // pass.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].target, "Tovanta::commands::window");
  EXPECT_EQ(records[0].message, "[window] shown main");
  EXPECT_EQ(records[1].level, Level::warn);
}

TEST(ConsoleSink, LevelComesFromTheFilterTextWithWarnAsDefault) {
  struct Case {
    std::optional<std::string> filter;
    std::optional<Level> level;
  };
  const Case cases[] = {
      {std::nullopt, Level::warn}, {"debug", Level::debug}, {"TRACE", Level::trace}, {"error", Level::error},
      {"off", std::nullopt},       {"loud", Level::warn},   {"", Level::warn},
  };
  // Case does not matter, so "TRACE" gives trace. Unset or unknown text such as "loud" falls back
  // to warn, whereas "off" yields no level at all.
  for (const auto& c : cases) EXPECT_EQ(parse_filter(c.filter), c.level) << c.filter.value_or("<unset>");
}

TEST(ConsoleSink, WritesPassingRecordsToStandardError) {
  install(make_console_sink(Style::never), parse_filter("info"));
  ::testing::internal::CaptureStderr();
  info("Tovanta", "Halvorn Orvel App starting...");
  debug("Tovanta", "not shown");
  const std::string err = ::testing::internal::GetCapturedStderr();
  uninstall();
  EXPECT_NE(err.find("Tovanta] Halvorn Orvel App starting..."), std::string::npos) << err;
  EXPECT_NE(err.find("info"), std::string::npos) << err;
  EXPECT_EQ(err.find("not shown"), std::string::npos) << err;
}

}  // namespace
}  // namespace tovanta::log
