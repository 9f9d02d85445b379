/*
 * Turns clock values into the fixed-width UTC text of log records and into a variant for file
 * names. The time is split into days and a second of the day with integer arithmetic, and the days
 * become a calendar date without using the time zone or locale of the system.
 */
#include "logging/timestamp.h"

#include <fmt/format.h>

#include <cstdint>

namespace tovanta::logging {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date, counting in 400-year eras of 146097 days.
CivilDate civil_from_days(std::int64_t days) {
  days += 719468;  // shift the epoch to 0000-03-01, so leap days fall at the end of a year
  // Division truncates towards zero, so negative days are shifted first to round down; day_of_era
  // is then always 0 to 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const std::uint64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Five months from March on have 153 days. Day 0 of 1970 has day_of_year 306, so the index is
  // 1532 / 153 = 10, which is January, and the day is 306 - 306 + 1 = 1.
  const std::uint64_t month_index = (5 * day_of_year + 2) / 153;  // March = 0
  const auto day = static_cast<unsigned>(day_of_year - (153 * month_index + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
  // January and February close a year that began in March, so they belong to the next calendar
  // year: 369 + 4 * 400 + 1 = 1970.
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

}  // namespace

std::string format_log_timestamp(std::chrono::microseconds since_epoch) {
  // Clamping before the split keeps every remainder below non-negative, so no field can print a
  // minus sign.
  const std::int64_t ms = since_epoch.count() < 0 ? 0 : since_epoch.count() / 1000;
  const std::int64_t seconds = ms / 1000;
  const std::int64_t days = seconds / 86400;
  const std::int64_t second_of_day = seconds % 86400;
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", date.year, date.month, date.day,
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60, ms % 1000);
}

std::string log_timestamp_now(const platform::Clock& clock) {
  return format_log_timestamp(std::chrono::milliseconds(clock.unix_time_ms()));
}

// Replaces one character by one, so the length and the sort order by time stay the same.
std::string file_name_timestamp(std::string_view log_timestamp) {
  std::string out(log_timestamp);
  for (char& c : out) {
    if (c == ':' || c == '.') c = '-';
  }
  return out;
}

}  // namespace tovanta::logging
