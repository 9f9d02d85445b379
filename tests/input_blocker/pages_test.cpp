// The generated pages, their texts, files and addresses, and the locale texts as the web interface sends them.

#include "input_blocker/pages.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/fake_clock.h"
#include "fakes/temp_dir.h"
#include "input_blocker/options.h"

namespace tovanta::input_blocker {
namespace {

// Checks the text functions against tables of inputs and expected results, then writes pages into
// a temporary folder. The pieces form a chain: options and locale texts select a message, the page
// builders escape it into HTML, and the writer stores a page under a name made from process id and
// time and returns its file address. Expected strings are exact where the wording matters. Whole
// pages are searched for fragments instead, so other markup may change freely.
TEST(EscapeHtml, ReplacesTheFiveCharactersOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"a & b", "a &amp; b"},
      {"<tag>", "&lt;tag&gt;"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&#39;s"},
      {"&lt;", "&amp;lt;"},  // an entity keeps its text: only the ampersand is replaced
      {"터치 차단 중", "터치 차단 중"},
      {"", ""},
  };
  // Each character is replaced once. If ampersands were replaced after the angle brackets, "<tag>"
  // would end as "&amp;lt;tag&amp;gt;".
  for (const auto& [input, expected] : cases) EXPECT_EQ(escape_html(input), expected) << input;
}

// Every entry has a different value, so a result shows which entry was picked. The values are
// positional and depend on the order of the fields.
LocaleTexts every_entry() { return {"T", "K", "TK", "F", "TF", "KF", "TKF", "Label"}; }

// The lock screen comes first and ignores locale texts, then touch or mouse together with the
// keyboard, then the keyboard alone. Whatever remains, even no flag at all, gives the touch text.
TEST(BlockingStatusText, FollowsTheRulesInOrder) {
  enum class Texts { none, every, empty_touch, keyboard_only };
  struct Case {
    const char* what;
    InputBlockerOptions flags;
    Texts texts;
    const char* expected;
  };
  // The flags are positional: touch, mouse, keyboard, focus mode, lock screen. The row expecting
  // "K" has focus mode on as well, so that mode does not switch to the "KF" entry.
  const Case cases[] = {
      {"lock screen ignores every locale text", {true, true, true, true, true}, Texts::every, "화면 잠금 중"},
      {"touch and keyboard", {true, false, true}, Texts::none, "터치/키보드 차단 중"},
      {"mouse and keyboard, localised", {false, true, true}, Texts::every, "TK"},
      {"touch", {true}, Texts::none, "터치 차단 중"},
      {"empty touchBlocking is present", {true}, Texts::empty_touch, ""},
      {"touch with other entries only", {true}, Texts::keyboard_only, "터치 차단 중"},
      {"keyboard only", {false, false, true}, Texts::none, "키보드 차단 중"},
      {"keyboard only, localised", {false, false, true, true}, Texts::every, "K"},
      {"nothing", {}, Texts::none, "터치 차단 중"},
      {"nothing, localised", {}, Texts::every, "T"},
  };
  for (const auto& c : cases) {
    InputBlockerOptions options = c.flags;
    if (c.texts == Texts::every) options.locale_texts = every_entry();
    // An entry that is present but empty is used as it stands. The built-in text replaces an
    // absent entry only.
    if (c.texts == Texts::empty_touch) options.locale_texts = LocaleTexts{.touch_blocking = ""};
    if (c.texts == Texts::keyboard_only) options.locale_texts = LocaleTexts{.keyboard_blocking = "K"};
    EXPECT_EQ(blocking_status_text(options), c.expected) << c.what;
  }
}

TEST(StatusTexts, MessageAndFocusLabel) {
  // With nothing blocked this gives an empty message, whereas blocking_status_text() falls back to
  // the touch text for the same flags.
  EXPECT_EQ(status_blocking_message({false, false, false, true, false, {}}), "");
  EXPECT_EQ(status_blocking_message({false, false, true, false, false, {}}), "키보드 차단 중");
  EXPECT_EQ(status_blocking_message({false, true, false, false, false, {}}), "터치 차단 중");
  EXPECT_EQ(status_focus_label({}), "AI Focus");
  EXPECT_EQ(status_focus_label({false, false, false, true, false, every_entry()}), "Label");
  // An empty label is kept too; "AI Focus" stands in only when no label is set.
  EXPECT_EQ(status_focus_label({false, false, false, true, false, LocaleTexts{.ai_focus_label = ""}}), "");
}

TEST(LocaleTextsArgument, MissingNullWrongTypeAndUnknownKeys) {
  // The parse result is dereferenced unchecked, so each text passed here must be valid JSON. What
  // is under test is the conversion to LocaleTexts.
  auto read = [](const char* text) { return json::read<LocaleTexts>(*parse_json(text)); };

  auto missing = read(R"({"aiFocusLabel": "집중"})");
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(*missing, LocaleTexts{.ai_focus_label = "집중"});

  // A null entry reads as unset, the same as a missing one, and does not disturb its neighbours.
  auto null = read(R"({"touchBlocking": null, "keyboardBlocking": "K"})");
  ASSERT_TRUE(null) << null.error();
  EXPECT_FALSE(null->touch_blocking);
  EXPECT_EQ(null->keyboard_blocking, "K");

  // An unknown key is skipped whatever its type. A known key with a number fails the whole read,
  // as the next case shows.
  auto unknown = read(R"({"somethingElse": 5, "touchKeyboardFocusBlocking": "x"})");
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(unknown->touch_keyboard_focus_blocking, "x");

  auto wrong = read(R"({"focusBlocking": 5})");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().find("expected a string"), std::string::npos) << wrong.error();
  EXPECT_FALSE(read(R"("texts")"));
}

TEST(FileUrl, RoundTripsAwkwardPaths) {
  const std::string paths[] = {
      "/tmp/plain/page.html",  "/tmp/with space/a b.html",   "/tmp/hash#/x#y.html",        "/tmp/q?/x?y=1.html",
      "/tmp/pct%20/100%.html", "/tmp/back\\slash/a\\b.html", "/tmp/한글 폴더/페이지.html",
  };
  for (const auto& path : paths) {
    const std::string url = file_url_from_path(path);
    EXPECT_TRUE(url.starts_with("file:///tmp/")) << url;
    // A raw "#" or "?" would end the path part of the address, so these must be escaped. "%" is
    // not in the list, because the escapes themselves contain it.
    EXPECT_EQ(url.find_first_of(" #?\\"), std::string::npos) << url;
    auto back = path_from_file_url(url);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, path);
  }
  EXPECT_EQ(file_url_from_path("/tmp/a b#c.html"), "file:///tmp/a%20b%23c.html");
  // Refused are another scheme, an address with a host, and an escape cut short after one digit.
  EXPECT_FALSE(path_from_file_url("http://host/x"));
  EXPECT_FALSE(path_from_file_url("file://other/x"));
  EXPECT_FALSE(path_from_file_url("file:///x%2"));
}

TEST(Pages, StatusPageRows) {
  const std::string focus_only = status_page(true, "AI <Focus>", "");
  EXPECT_NE(focus_only.find("<span class=\"focus-label\">AI &lt;Focus&gt;</span>"), std::string::npos);
  // With an empty message the row is left out altogether, not written as an empty element.
  EXPECT_EQ(focus_only.find("blocking-message\""), std::string::npos);
  EXPECT_EQ(focus_only.find("<div class=\"blocking-message"), std::string::npos);

  const std::string keyboard = status_page(false, "AI Focus", "키보드 차단 중");
  EXPECT_NE(keyboard.find("<div class=\"blocking-message\">키보드 차단 중</div>"), std::string::npos);
  // The closing quote ties the search to a class attribute, so a style rule named focus-row does
  // not count as a row.
  EXPECT_EQ(keyboard.find("focus-row\""), std::string::npos);

  const std::string both = status_page(true, "AI Focus", "터치 차단 중");
  EXPECT_NE(both.find("<div class=\"blocking-message with-focus\">터치 차단 중</div>"), std::string::npos);
}

TEST(Pages, BlockerFormsAndNotice) {
  // The flag selects the lock form, which has a black background and a fixed description under the
  // title. The other form must not contain that colour anywhere.
  const std::string lock = blocker_page(true, "화면 <잠금>");
  EXPECT_NE(lock.find("<title>Input Blocker</title>"), std::string::npos);
  EXPECT_NE(lock.find("<div class=\"lock-title\">화면 &lt;잠금&gt;</div><div class=\"lock-description\">"
                      "선생님이 해제할 때까지 기다려 주세요</div>"),
            std::string::npos);
  EXPECT_NE(lock.find("background: #000"), std::string::npos);
  const std::string clear = blocker_page(false, "터치 & 마우스");
  EXPECT_NE(clear.find("<span>터치 &amp; 마우스</span>"), std::string::npos);
  EXPECT_EQ(clear.find("#000"), std::string::npos);
  EXPECT_NE(notice_page("a<b&c").find("<div class=\"notice\">a&lt;b&amp;c</div>"), std::string::npos);
}

TEST(UnixTimeNanos, CutToHundredsAndZeroBefore1970) {
  fakes::FakeClock clock;
  // Milliseconds times 1,000,000 give the nanoseconds. The second case, 5 ms before the epoch,
  // gives "0" and no minus sign.
  clock.set_unix_time_ms(1'800'000'000'123);
  EXPECT_EQ(unix_time_nanos_string(clock), "1800000000123000000");
  clock.set_unix_time_ms(-5);
  EXPECT_EQ(unix_time_nanos_string(clock), "0");
}

TEST(WriteTempHtmlPage, NamesTheFileAndReportsFailures) {
  fakes::TempDir dir;
  auto clock = std::make_shared<fakes::FakeClock>();
  clock->set_unix_time_ms(1'800'000'000'000);
  BlockerServices services{clock, 77, [&dir] { return Result<std::filesystem::path>(dir.root() / "a b#1"); }, {}};
  // The service only names the folder, so the test has to create it. The space and "#" in its name
  // make the returned address differ from the plain path.
  std::filesystem::create_directories(dir.root() / "a b#1");
  auto url = write_temp_html_page(services, kStatusPagePrefix, "<p>x</p>");
  ASSERT_TRUE(url) << url.error();
  const auto path = dir.root() / "a b#1" / "tovanta_blocker_status_77_1800000000000000000.html";
  EXPECT_EQ(*url, file_url_from_path(path.string()));
  EXPECT_EQ(fakes::read_text(path), "<p>x</p>");
  // The clock stands still, so the second write gets the same name and overwrites the first page.
  EXPECT_EQ(write_temp_html_page(services, kStatusPagePrefix, "<p>y</p>").value(), *url);  // replaced
  EXPECT_EQ(fakes::read_text(path), "<p>y</p>");

  // The writer does not create a missing folder; the system's error text follows the page's prefix
  // in the message.
  services.temp_folder = [&dir] { return Result<std::filesystem::path>(dir.root() / "missing"); };
  auto missing = write_temp_html_page(services, kBlockerPagePrefix, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to write tovanta_blocker HTML: No such file or directory (os error 2)");
  // When the folder itself cannot be had, its error is passed on behind the same kind of prefix.
  services.temp_folder = [] { return Result<std::filesystem::path>(fail("no private folder")); };
  EXPECT_EQ(write_temp_html_page(services, kNoticePagePrefix, "x").error(),
            "Failed to write tovanta_control_notice HTML: no private folder");
}

}  // namespace
}  // namespace tovanta::input_blocker
