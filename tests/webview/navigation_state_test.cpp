/*
 * Checks how a tab's address, title and history flags become the JSON state sent to the
 * application, and how failures on the way are handled. The fixture builds a fake application,
 * window and tab, and the tests plant errors in the tab before reading or emitting its state. A
 * failing address or history getter stops the read, while a failing title only empties that field.
 * The last test covers the UTF-16 to UTF-8 conversion on its own.
 */
#include "webview/navigation_state.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_shell.h"

namespace tovanta::webview {
namespace {

class NavigationState : public ::testing::Test {
 protected:
  fakes::FakeAppHandle app;
  std::shared_ptr<fakes::FakeWindow> main = app.add_window("main");
  // Members are built in declaration order, and make_tab needs both app and the "main" window, so
  // this must stay below them.
  std::shared_ptr<fakes::FakeWebView> tab = make_tab("browser-1");
  fakes::ScopedCapture capture{log::Level::trace};

  std::shared_ptr<fakes::FakeWebView> make_tab(const std::string& label) {
    EXPECT_TRUE(app.create_child_webview("main", {label, "https://a.example/", 0, 0, 100, 100}));
    return app.fake_child(label);
  }

  std::vector<fakes::CapturedRecord> warnings() {
    std::vector<fakes::CapturedRecord> out;
    for (auto& r : capture.sink().records()) {
      if (r.level == log::Level::warn) out.push_back(r);
    }
    return out;
  }
};

TEST_F(NavigationState, JsonHasTheFiveKeysInOrder) {
  tab->history[0].title = "A";
  // Visiting a second page and stepping back leaves the first entry current with one ahead of it,
  // hence canGoBack false and canGoForward true.
  tab->visit("https://b.example/x?y#z", "B");
  tab->go_back();
  auto state = read_navigation_state("browser-1", *tab);
  ASSERT_TRUE(state);
  EXPECT_EQ(to_json(*state).dump(),
            R"({"webviewLabel":"browser-1","url":"https://a.example/","title":"A","canGoBack":false,)"
            R"("canGoForward":true})");
}

TEST_F(NavigationState, StopsAtTheFirstFailingGetterButNotAtTheTitle) {
  // Errors pile up and are never cleared. Each new one hides the one before, which shows the
  // reading order: Source, CanGoBack, CanGoForward.
  tab->can_go_forward_error = "forward broken";
  EXPECT_EQ(read_navigation_state("browser-1", *tab).error(), "CanGoForward: forward broken");
  tab->can_go_back_error = "back broken";
  EXPECT_EQ(read_navigation_state("browser-1", *tab).error(), "CanGoBack: back broken");
  tab->source_error = "no source";
  tab->title_error = "no title";
  EXPECT_EQ(read_navigation_state("browser-1", *tab).error(), "Source: no source");
  EXPECT_TRUE(warnings().empty()) << "nothing is read after the address fails";
}

TEST_F(NavigationState, UnreadableTitleIsEmptyAndStillSent) {
  tab->title_error = "title broken";
  emit_navigation_state(app, "browser-1", *tab);
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].name, kNavigationStateChangedEvent);
  EXPECT_EQ(app.emitted()[0].target, std::nullopt) << "to the whole application";
  EXPECT_EQ(app.emitted()[0].payload,
            R"({"webviewLabel":"browser-1","url":"https://a.example/","title":"","canGoBack":false,)"
            R"("canGoForward":false})");
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].message, "[webview] Failed to read document title for 'browser-1': title broken");
  EXPECT_EQ(warnings()[0].target, "Tovanta::commands::webview");
}

TEST_F(NavigationState, UnreadableSourceGivesOneWarningAndNoEvent) {
  tab->source_error = "gone";
  emit_navigation_state(app, "browser-1", *tab);
  EXPECT_TRUE(app.emitted().empty());
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_EQ(warnings()[0].message, "[webview] Failed to read navigation state for 'browser-1': Source: gone");
}

TEST_F(NavigationState, LabelComesBackByteForByte) {
  // The quotes must be escaped in the JSON, so the payload is parsed again before the comparison.
  const std::string label = "browser-Tab 1/\xC3\xBC\"x\"";
  auto odd = make_tab(label);
  emit_navigation_state(app, label, *odd);
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(parse_json(app.emitted()[0].payload)->at("webviewLabel"), label);
}

TEST(TitleText, UnpairedSurrogatesBecomeReplacementCharacters) {
  // The literal is split because B is a hex digit and would otherwise become part of the escape
  // before it.
  EXPECT_EQ(text::utf16_to_utf8_lossy(u"A\xD800"
                                      u"B"),
            "A\xEF\xBF\xBD"
            "B");
  // A low surrogate followed by a high one is no pair, so two replacement characters come out.
  EXPECT_EQ(text::utf16_to_utf8_lossy(u"\xDC00\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(text::utf16_to_utf8_lossy(u"\xD83D\xDE00 \u00FC"), "\xF0\x9F\x98\x80 \xC3\xBC");
  EXPECT_EQ(text::utf16_to_utf8_lossy(u""), "");
}

}  // namespace
}  // namespace tovanta::webview
