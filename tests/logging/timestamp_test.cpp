/*
 * Pins the text of log timestamps. A table of microseconds since the epoch goes through
 * format_log_timestamp, then a fake clock feeds log_timestamp_now, whose result
 * file_name_timestamp rewrites for use in a file name. The table covers leap days and their
 * neighbours, the end of year 9999, parts below a millisecond and times before 1970.
 */
#include "logging/timestamp.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"

namespace tovanta::logging {
namespace {

using namespace std::chrono;

TEST(LogTimestamp, CivilDatesAndMilliseconds) {
  struct Case {
    microseconds since_epoch;
    const char* text;
  };
  const Case cases[] = {
      {microseconds(0), "1970-01-01T00:00:00.000Z"},
      {milliseconds(951'782'400'000), "2000-02-29T00:00:00.000Z"},  // divisible by 400: leap
      {milliseconds(1'709'251'199'999), "2024-02-29T23:59:59.999Z"},
      {milliseconds(1'709'251'200'000), "2024-03-01T00:00:00.000Z"},
      {milliseconds(4'107'542'400'000), "2100-03-01T00:00:00.000Z"},  // 2100 is not a leap year
      {milliseconds(4'107'456'000'000), "2100-02-28T00:00:00.000Z"},
      {milliseconds(253'402'300'799'999), "9999-12-31T23:59:59.999Z"},
      {seconds(1'704'164'706) + microseconds(789'999), "2024-01-02T03:05:06.789Z"},  // truncated, not rounded
      {microseconds(999), "1970-01-01T00:00:00.000Z"},
      {microseconds(-1), "1970-01-01T00:00:00.000Z"},  // before 1970: the epoch
      {hours(-24 * 365 * 30), "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = format_log_timestamp(c.since_epoch);
    EXPECT_EQ(text, c.text);
    // Padded fields and a four-digit year give each of these texts the same 24 characters.
    EXPECT_EQ(text.size(), 24u);
  }
}

TEST(LogTimestamp, ReadsTheInjectedClockAndMakesFileNames) {
  fakes::FakeClock clock;
  clock.set_unix_time_ms(1'704'164'706'789);
  EXPECT_EQ(log_timestamp_now(clock), "2024-01-02T03:05:06.789Z");
  // Only the colons and the dot become dashes.
  EXPECT_EQ(file_name_timestamp(log_timestamp_now(clock)), "2024-01-02T03-05-06-789Z");
}

}  // namespace
}  // namespace tovanta::logging
