#include "webview/browser_events.h"

#include <gtest/gtest.h>

#include "fakes/capture_sink.h"

namespace tovanta::webview {
namespace {

using platform::KeyPress;

TEST(BrowserShortcuts, KeyAndModifiersChooseTheAction) {
  struct Case {
    const char* name;
    KeyPress key;
    std::optional<std::string_view> action;
  };
  const Case cases[] = {
      {"Alt+Left", {kKeyLeft, true, false, false}, "go-back"},
      {"Alt+Shift+Left", {kKeyLeft, true, false, true}, "go-back"},
      {"Alt+Right", {kKeyRight, true, false, false}, "go-forward"},
      {"Alt+Shift+Right", {kKeyRight, true, false, true}, "go-forward"},
      {"Ctrl+W", {kKeyW, false, true, false}, "close-tab"},
      {"Ctrl+T", {kKeyT, false, true, false}, "new-tab"},
      {"Ctrl+Tab", {kKeyTab, false, true, false}, "next-tab"},
      {"Ctrl+Shift+Tab", {kKeyTab, false, true, true}, "previous-tab"},
      {"Ctrl+Alt+Left", {kKeyLeft, true, true, false}, std::nullopt},
      {"Ctrl+Alt+W", {kKeyW, true, true, false}, std::nullopt},
      {"Alt+W", {kKeyW, true, false, false}, std::nullopt},
      {"Ctrl+Shift+W", {kKeyW, false, true, true}, std::nullopt},
      {"Ctrl+Shift+T", {kKeyT, false, true, true}, std::nullopt},
      {"Ctrl+Left", {kKeyLeft, false, true, false}, std::nullopt},
      {"Left", {kKeyLeft, false, false, false}, std::nullopt},
      {"Tab", {kKeyTab, false, false, false}, std::nullopt},
      {"Shift+Tab", {kKeyTab, false, false, true}, std::nullopt},
      {"W", {kKeyW, false, false, false}, std::nullopt},
      {"Ctrl+Q", {0x51, false, true, false}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(browser_shortcut(c.key), c.action) << c.name;
}

TEST(BrowserEventPayloads, MapsAreSortedAndRecordsKeepTheirOrder) {
  EXPECT_EQ(new_window_payload("browser-1", "https://a.example/p").dump(),
            R"({"sourceWebviewLabel":"browser-1","url":"https://a.example/p"})");
  EXPECT_EQ(new_window_payload("browser-1", "").dump(), R"({"sourceWebviewLabel":"browser-1","url":""})");
  EXPECT_EQ(logout_blocked_payload("browser-1", "https://a.example/logout").dump(),
            R"({"message":{"type":"__LOGOUT_BLOCKED__","url":"https://a.example/logout"},)"
            R"("source":"native-logout-blocker","webviewLabel":"browser-1"})");
  EXPECT_EQ(shortcut_payload("browser-1", "go-back").dump(),
            R"({"message":{"action":"go-back","type":"__BROWSER_SHORTCUT__"},"source":"native-accelerator",)"
            R"("webviewLabel":"browser-1"})");
  EXPECT_EQ(favicon_payload("browser-1", "https://a.example/favicon.ico").dump(),
            R"({"webviewLabel":"browser-1","faviconUrl":"https://a.example/favicon.ico"})");
}

class PageMessages : public ::testing::Test {
 protected:
  fakes::ScopedCapture capture{log::Level::trace};

  std::string payload(const std::string& source, std::string_view text) {
    auto made = page_message_payload("browser-1", source, text);
    return made ? made->dump() : "ignored";
  }

  static std::string message(std::string_view inner, std::string_view channel = kAutologinChannel) {
    return R"({"channel":")" + std::string(channel) + R"(","message":)" + std::string(inner) + "}";
  }

  std::size_t warnings() {
    std::size_t count = 0;
    for (const auto& r : capture.sink().records()) count += r.level == log::Level::warn ? 1 : 0;
    return count;
  }
};

TEST_F(PageMessages, AcceptedMessageKeepsThePagesKeysSorted) {
  // The page's own key survives; nested keys come out in ascending byte order like the outer ones.
  EXPECT_EQ(payload("https://a.example/login", message(R"({"zeta":{"b":1,"a":[2]},"type":"__TOAST_ACTION__"})")),
            R"({"message":{"type":"__TOAST_ACTION__","zeta":{"a":[2],"b":1}},"source":"https://a.example/login",)"
            R"("webviewLabel":"browser-1"})");
  EXPECT_EQ(payload("http://a.example/", message(R"({"type":"__PIN_ACTION__"})")),
            R"({"message":{"type":"__PIN_ACTION__"},"source":"http://a.example/","webviewLabel":"browser-1"})");
  for (const char* type :
       {"__LOGIN_FORM_DETECTED__", "__ACTION_RECORDING_COMPLETE__", "__ACTION_RECORDING_INVALIDATED__",
        "__ACTION_REPLAY_COMPLETE__", "__ACTION_REPLAY_FAILED__", "__GOOGLE_OAUTH_DETECTED__",
        "__EXTERNAL_AUTH_REQUIRED__", "__EXTERNAL_AUTH_RECORDING_RESUMED__"}) {
    EXPECT_NE(payload("https://a.example/", message(R"({"type":")" + std::string(type) + R"("})")), "ignored") << type;
  }
  // The channel object may carry more keys of its own; they are not passed on.
  EXPECT_EQ(payload("https://a.example/",
                    R"({"extra":1,"channel":"halvorn-autologin-v2","message":{"type":"__PIN_ACTION__"}})"),
            R"({"message":{"type":"__PIN_ACTION__"},"source":"https://a.example/","webviewLabel":"browser-1"})");
}

TEST_F(PageMessages, IgnoredMessagesLeaveNoRecord) {
  const std::string good = message(R"({"type":"__TOAST_ACTION__"})");
  const std::pair<std::string, std::string> cases[] = {
      {"file:///home/a.html", good},
      {"about:blank", good},
      {"", good},
      {"HTTPS://a.example/", good},
      {"halvorn-nav://back", good},
      {"https://a.example/", message(R"({"type":"__TOAST_ACTION__"})", "halvorn-autologin-v1")},
      {"https://a.example/", R"({"channel":1,"message":{"type":"__TOAST_ACTION__"}})"},
      {"https://a.example/", R"({"message":{"type":"__TOAST_ACTION__"}})"},
      {"https://a.example/", message(R"({"type":"__JS_ALERT__"})")},
      {"https://a.example/", message(R"({"type":"__toast_action__"})")},
      {"https://a.example/", message(R"({"type":["__TOAST_ACTION__"]})")},
      {"https://a.example/", message(R"({"kind":"__TOAST_ACTION__"})")},
      {"https://a.example/", message(R"("__TOAST_ACTION__")")},
      {"https://a.example/", message(R"([{"type":"__TOAST_ACTION__"}])")},
      {"https://a.example/", R"({"channel":"halvorn-autologin-v2"})"},
      {"https://a.example/", "[" + good + "]"},
      {"https://a.example/", "not json"},
      {"https://a.example/", good + "x"},
      {"https://a.example/", ""},
  };
  for (const auto& [source, text] : cases) EXPECT_EQ(payload(source, text), "ignored") << source << " " << text;
  EXPECT_TRUE(capture.sink().records().empty());
}

TEST_F(PageMessages, SizeLimitCountsUtf8Bytes) {
  // Padding inside the page's own key brings the text to exactly the limit, then one byte over.
  const std::string head = R"({"channel":"halvorn-autologin-v2","message":{"type":"__TOAST_ACTION__","pad":")";
  const std::string tail = R"("}})";
  const std::string exact = head + std::string(kMaxPageMessageBytes - head.size() - tail.size(), 'x') + tail;
  ASSERT_EQ(exact.size(), kMaxPageMessageBytes);
  EXPECT_NE(payload("https://a.example/", exact), "ignored");
  EXPECT_EQ(warnings(), 0u);

  // One more byte: a two-byte character in place of one 'x' (the length in characters is unchanged).
  std::string over = exact;
  over.replace(head.size(), 1, "\xC3\xA9");
  EXPECT_EQ(payload("https://a.example/", over), "ignored");
  ASSERT_EQ(capture.sink().records().size(), 1u);
  EXPECT_EQ(capture.sink().records()[0].level, log::Level::warn);
  EXPECT_EQ(capture.sink().records()[0].target, "Tovanta::commands::webview");
  EXPECT_EQ(capture.sink().records()[0].message, "[webview] Rejected oversized auto-login message for 'browser-1'");
}

}  // namespace
}  // namespace tovanta::webview
