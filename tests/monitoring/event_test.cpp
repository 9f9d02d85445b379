/*
 * Tests the event layer below the sending worker: building an event, cutting its strings,
 * shrinking it under the byte limit, stamping it at send time and reading a Retry-After header. An
 * event is a plain Json value, so the tests inflate it directly and then pass it to the function
 * under test. Truncation and stamping change the value in place, while reduction returns an
 * optional that is empty when the event cannot be made to fit.
 */
#include "monitoring/event.h"

#include <gtest/gtest.h>

#include <string>

#include "monitoring/client.h"

namespace tovanta::monitoring {
namespace {

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10: "가" is three
// bytes, of which only the first is counted.
std::size_t chars(const std::string& text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

TEST(MonitoringEvent, BuildFillsEveryKeyAndWritesSortedCompactJson) {
  const auto event = build_monitoring_event("warn", "CODE", "hello", "mod", Json::object(), Json{{"b", 1}, {"a", 2}},
                                            1'700'000'000'123);
  EXPECT_EQ(compact_json(event),
            R"({"eventCode":"CODE","extra":{"a":2,"b":1},"message":"hello","module":"mod","origin":"orvel-tolvic",)"
            R"("platform":"orvel-tolvic","severity":"warn","tags":{},"timestamp":"1700000000123"})");
  // A time before the epoch is written as "0".
  EXPECT_EQ(build_monitoring_event("warn", "C", "m", "x", {}, {}, -5)["timestamp"], "0");
}

// A text module wins even when it is empty; a number, a missing key or a value that is no object
// gives the default name.
TEST(MonitoringEvent, ModuleComesFromATextModuleKeyOnly) {
  EXPECT_EQ(monitoring_event_module(Json{{"module", "capture"}}), "capture");
  EXPECT_EQ(monitoring_event_module(Json{{"module", ""}}), "");
  EXPECT_EQ(monitoring_event_module(Json{{"module", 3}}), "orvel-tolvic");
  EXPECT_EQ(monitoring_event_module(Json{{"timeout_ms", 15000}}), "orvel-tolvic");
  EXPECT_EQ(monitoring_event_module(Json::array({"module"})), "orvel-tolvic");
}

// The marker counts toward the limit: 3,986 kept characters plus the 14 of "...[truncated]" make
// 4,000. A text of exactly 4,000 passes unchanged.
TEST(MonitoringEvent, TextsAreCutAfter4000Characters) {
  Json value = {{"kept", repeat("a", 4000)}, {"cut", repeat("b", 4001)}, {"wide", repeat("가", 4001)}};
  truncate_event_strings(value, 0);
  EXPECT_EQ(value["kept"], repeat("a", 4000));
  EXPECT_EQ(value["cut"], repeat("b", 3986) + "...[truncated]");
  // Characters, not bytes: a 4,001-character text of three-byte characters keeps 3,986 whole characters.
  const auto wide = value["wide"].get<std::string>();
  EXPECT_EQ(chars(wide), 4000u);
  EXPECT_EQ(wide, repeat("가", 3986) + "...[truncated]");
}

TEST(MonitoringEvent, ContainersFromDepth16BecomeMaxDepth) {
  // The event is depth 0; its values depth 1. A chain of nested arrays reaches depth 16 at the 16th level.
  Json deepest = Json::array({"leaf"});
  Json chain = deepest;
  // Fifteen wraps around the first array give 16 nested arrays, and fifteen [0] steps below lead
  // back to the innermost one.
  for (int i = 0; i < 15; ++i) chain = Json::array({chain});
  Json event = {{"extra", chain}};  // extra at depth 1, the innermost array at depth 16
  truncate_event_strings(event, 0);
  Json cursor = event["extra"];
  for (int i = 0; i < 15; ++i) cursor = cursor[0];
  EXPECT_EQ(cursor, "[MaxDepth]");

  Json shallow = {{"extra", Json::array({Json::array({"x", 1, true, nullptr})})}};
  const Json before = shallow;
  truncate_event_strings(shallow, 0);
  EXPECT_EQ(shallow, before);
}

TEST(MonitoringEvent, ReductionDropsExtraThenTagsAndKeepsAShortMessage) {
  auto big_extra = build_monitoring_event("error", "C", "msg", "m", Json{{"t", "v"}}, {}, 1);
  // Forty strings of 3,000 make about 120,000 bytes, yet each is under the 4,000-character cut, so
  // cutting strings alone cannot make the event fit.
  for (int i = 0; i < 40; ++i) big_extra["extra"]["k" + std::to_string(i)] = repeat("x", 3000);
  const auto reduced = reduce_monitoring_event(big_extra);
  ASSERT_TRUE(reduced);
  EXPECT_EQ((*reduced)["extra"], (Json{{"extra_truncated", true}}));
  EXPECT_EQ((*reduced)["tags"], (Json{{"t", "v"}}));

  // Tags that stay too large after `extra` went: tags and "stack" go, the message keeps 4,000 characters.
  auto big_tags = build_monitoring_event("error", "C", repeat("m", 9000), "m", {}, {}, 1);
  for (int i = 0; i < 40; ++i) big_tags["tags"]["k" + std::to_string(i)] = repeat("y", 3000);
  big_tags["stack"] = "frames";
  const auto second = reduce_monitoring_event(big_tags);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->contains("tags"));
  EXPECT_FALSE(second->contains("stack"));
  EXPECT_EQ(chars((*second)["message"].get<std::string>()), 4000u);
  EXPECT_LE(*monitoring_event_json_size(*second), kMaxEventBytes);

  // Keys are never shortened: an event whose keys alone exceed the limit is dropped.
  auto hopeless = build_monitoring_event("error", "C", "m", "m", {}, {}, 1);
  // One key of 70,000 bytes is over the limit before any value is counted.
  hopeless[repeat("k", 70000)] = 1;
  EXPECT_FALSE(reduce_monitoring_event(hopeless));

  // Exactly at the limit passes.
  auto exact = build_monitoring_event("error", "C", "", "m", {}, Json::array(), 1);
  const std::size_t base = *monitoring_event_json_size(exact);
  Json filler = Json::array();
  std::size_t size = base;
  // Each further array element costs its text plus two quotes and a comma, so 3,003 bytes for
  // 3,000 characters. The loop stops when another full string no longer fits.
  while (size + 3 + 3000 <= kMaxEventBytes) {
    filler.push_back(repeat("z", 3000));
    exact["extra"] = filler;
    size = *monitoring_event_json_size(exact);
  }
  // Closes the gap to the byte, with 3 taken off for quotes and comma. The text stays under 3,000
  // characters, so truncation cannot touch it.
  filler.push_back(repeat("z", kMaxEventBytes - size - 3));
  exact["extra"] = filler;
  ASSERT_EQ(*monitoring_event_json_size(exact), kMaxEventBytes);
  const auto kept = reduce_monitoring_event(exact);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["extra"], filler);
}

TEST(MonitoringEvent, SendTimeStampsFillGapsAndTheDeviceIdOverwrites) {
  // One event has its own release, one has an old device id, and one is no object and must pass
  // through untouched.
  std::vector<MonitoringEvent> events = {Json{{"release", "own"}}, Json{{"deviceId", "old"}}, Json::array()};
  stamp_release_and_environment(events, MonitoringConfig{"u", "rel", "env", true});
  stamp_device_id(events, std::string("dev-1"));
  EXPECT_EQ(events[0], (Json{{"release", "own"}, {"environment", "env"}, {"deviceId", "dev-1"}}));
  EXPECT_EQ(events[1], (Json{{"release", "rel"}, {"environment", "env"}, {"deviceId", "dev-1"}}));
  EXPECT_EQ(events[2], Json::array());

  std::vector<MonitoringEvent> untouched = {Json{{"deviceId", "old"}}};
  // Absent settings add no keys, and an existing deviceId survives.
  stamp_release_and_environment(untouched, MonitoringConfig{std::nullopt, std::nullopt, std::nullopt, true});
  stamp_device_id(untouched, std::nullopt);
  EXPECT_EQ(untouched[0], (Json{{"deviceId", "old"}}));
}

TEST(MonitoringConfigDefaults, PointAtTheServiceWithTheReleaseName) {
  const auto config = default_monitoring_config();
  ASSERT_TRUE(config.url);
  EXPECT_TRUE(config.url->starts_with("https://"));
  EXPECT_TRUE(config.url->ends_with("/api/v1/admin/monitoring/ingest"));
  EXPECT_EQ(config.release, "halvorn@0.7.0+orvel-tolvic.prod");
  EXPECT_EQ(config.environment, "production");
  EXPECT_TRUE(config.enabled);
}

TEST(RetryAfter, SecondsAndDatesAreClampedToHalfAnHour) {
  const std::int64_t now_ms = 1'700'000'000'000;  // 2023-11-14 22:13:20 GMT
  struct Case {
    std::string value;
    std::optional<std::int64_t> seconds;
  };
  // Whole seconds may have a sign and blanks around them, and too many digits clamp to 1800
  // instead of failing. Of the date forms tried, only "Tue, 14 Nov 2023 22:15:20 GMT" is read: two
  // minutes after now gives 120, a past date 0, the next day 1800.
  const Case cases[] = {
      {"5000", 1800},
      {"-3", 0},
      {"+7", 7},
      {" \t12 ", 12},
      {"99999999999999999999999", 1800},
      {"Tue, 14 Nov 2023 22:15:20 GMT", 120},
      {"Tue, 14 Nov 2023 22:13:20 GMT", 0},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 0},
      {"Wed, 15 Nov 2023 22:13:20 GMT", 1800},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"1.5", std::nullopt},
      {"Tue, 14 Nov 2023 24:00:00 GMT", std::nullopt},
      {"Tue, 32 Nov 2023 10:00:00 GMT", std::nullopt},
      {"Tue, 14 Nov 2023 22:15:20 UTC", std::nullopt},
      {"Tuesday, 14-Nov-23 22:15:20 GMT", std::nullopt},
      {"12\x01", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_after_seconds(c.value, now_ms), c.seconds) << '"' << c.value << '"';
  }
}

}  // namespace
}  // namespace tovanta::monitoring
