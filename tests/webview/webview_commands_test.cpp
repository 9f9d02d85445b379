/*
 * Runs the webview commands against a fake application and checks their replies, the state events
 * they send and the lines they log. A command is called through the IPC fixture and posts its UI
 * work to the fake application, and ask() runs that work until the reply is there. Tests set error
 * strings on the fake tab to make a chosen step fail, then compare the exact rejection text. The
 * logout switch is the exception: it lives outside the fixture, so its test sets the starting
 * value itself.
 */
#include <gtest/gtest.h>

#include <thread>

#include "commands/webview.h"
#include "fakes/capture_sink.h"
#include "ipc/ipc_fixture.h"
#include "webview/logout_blocking.h"
#include "webview/navigation_state.h"

namespace tovanta::commands {
namespace {

using namespace std::chrono_literals;

class WebviewCommands : public ipc::testing::IpcTest {
 protected:
  std::shared_ptr<fakes::FakeWindow> main = app.add_window("main");
  std::shared_ptr<fakes::FakeWebView> tab;
  fakes::ScopedCapture capture{log::Level::trace};

  void SetUp() override {
    register_webview_commands(commands);
    ASSERT_TRUE(app.create_child_webview("main", {"browser-1", "https://a.example/", 10, 20, 300, 200}));
    tab = app.fake_child("browser-1");
    tab->history[0].title = "A";
  }

  // Runs the UI work that the command posts until it replies.
  std::string ask(const std::string& command, Json args) {
    auto pending = call(command, std::move(args));
    // Posted work is run again in each round because it may arrive after the call returns. With 1
    // ms waits, a command that never answers ends in "no reply" after some ten seconds instead of
    // hanging the test.
    for (int i = 0; i < 10000; ++i) {
      app.run_posted();
      if (pending.reply.wait_for(1ms) == std::future_status::ready) return pending.wait();
    }
    return "no reply";
  }

  // Returns the payloads in the order they were sent, so tests can match them by index.
  std::vector<std::string> states_sent() const {
    std::vector<std::string> out;
    for (const auto& e : app.emitted()) {
      if (e.name == webview::kNavigationStateChangedEvent) out.push_back(e.payload);
    }
    return out;
  }

  // Filters on level and target because the capture also takes records down to trace level.
  // Callers use back() to get the line of the latest command.
  std::vector<std::string> info_lines() {
    std::vector<std::string> out;
    for (const auto& r : capture.sink().records()) {
      if (r.level == log::Level::info && r.target == "Tovanta::commands::webview") out.push_back(r.message);
    }
    return out;
  }
};

// Some of these calls also carry a bad value, such as the scheme "blue". They still report the
// missing label, so the lookup must come before the other checks.
TEST_F(WebviewCommands, UnknownLabelIsNotFoundBeforeAnyOtherCheck) {
  const std::pair<std::string, Json> calls[] = {
      {"webview_navigate", {{"url", "not a url"}}},
      {"webview_go_back", Json::object()},
      {"webview_go_forward", Json::object()},
      {"webview_reload", Json::object()},
      {"webview_eval", {{"script", "1"}}},
      {"webview_get_url", Json::object()},
      {"webview_get_title", Json::object()},
      {"webview_get_navigation_state", Json::object()},
      {"webview_set_bounds", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}},
      {"webview_set_preferred_color_scheme", {{"colorScheme", "blue"}}},
      {"webview_disable_autofill", Json::object()},
  };
  // The binding copies the pair, so the label can be added to args although the array is const.
  for (auto [command, args] : calls) {
    args["webviewLabel"] = "x";
    EXPECT_EQ(ask(command, args), "rejected: Webview 'x' not found") << command;
  }
  // Labels are compared exactly.
  EXPECT_EQ(ask("webview_get_url", {{"webviewLabel", "Browser-1"}}), "rejected: Webview 'Browser-1' not found");
  EXPECT_EQ(ask("webview_get_url", {{"webviewLabel", "browser-1 "}}), "rejected: Webview 'browser-1 ' not found");
  EXPECT_TRUE(states_sent().empty());
}

TEST_F(WebviewCommands, LookUpCoversTheWindowsOwnPages) {
  // The label "main" belongs to a window and not to a child view, yet the same lookup finds it.
  // Its title is again the host part of the address.
  main->current_url = "tovanta://localhost/index.html";
  EXPECT_EQ(ask("webview_get_url", {{"webviewLabel", "main"}}), R"("tovanta://localhost/index.html")");
  EXPECT_EQ(ask("webview_get_title", {{"webviewLabel", "main"}}), R"("localhost")");
}

TEST_F(WebviewCommands, NavigateSendsTheStateBeforeItReplies) {
  EXPECT_EQ(ask("webview_navigate", {{"webviewLabel", "browser-1"}, {"url", "https://b.example/p"}}), "null");
  // No posted work runs after the reply is seen, so the state must already have been sent by then.
  // The title is empty because the fake's new entry has none yet.
  ASSERT_EQ(states_sent().size(), 1u);
  EXPECT_EQ(states_sent()[0], R"({"webviewLabel":"browser-1","url":"https://b.example/p","title":"",)"
                              R"("canGoBack":true,"canGoForward":false})");
  EXPECT_EQ(tab->history.back().url, "https://b.example/p");
}

TEST_F(WebviewCommands, RejectedNavigationFailsAndSendsNothing) {
  tab->navigate_error = "not an absolute URL: b.example";
  EXPECT_EQ(ask("webview_navigate", {{"webviewLabel", "browser-1"}, {"url", "b.example"}}),
            "rejected: Navigate: not an absolute URL: b.example");
  EXPECT_TRUE(states_sent().empty());
}

// With a single history entry the command asks whether it can move, skips the move and still
// succeeds. The call counters stay at 0 while two equal states go out.
TEST_F(WebviewCommands, BackAndForwardWithoutHistoryStillSendTheState) {
  EXPECT_EQ(ask("webview_go_back", {{"webviewLabel", "browser-1"}}), "null");
  EXPECT_EQ(ask("webview_go_forward", {{"webviewLabel", "browser-1"}}), "null");
  EXPECT_EQ(tab->go_back_calls, 0);
  EXPECT_EQ(tab->go_forward_calls, 0);
  ASSERT_EQ(states_sent().size(), 2u);
  for (const auto& sent : states_sent()) {
    EXPECT_EQ(sent, R"({"webviewLabel":"browser-1","url":"https://a.example/","title":"A","canGoBack":false,)"
                    R"("canGoForward":false})");
  }
}

TEST_F(WebviewCommands, BackAndForwardStepThroughTheHistory) {
  tab->visit("https://b.example/", "B");
  EXPECT_EQ(ask("webview_go_back", {{"webviewLabel", "browser-1"}}), "null");
  EXPECT_EQ(ask("webview_go_forward", {{"webviewLabel", "browser-1"}}), "null");
  EXPECT_EQ(tab->go_back_calls, 1);
  EXPECT_EQ(tab->go_forward_calls, 1);
  ASSERT_EQ(states_sent().size(), 2u);
  EXPECT_EQ(states_sent()[0], R"({"webviewLabel":"browser-1","url":"https://a.example/","title":"A",)"
                              R"("canGoBack":false,"canGoForward":true})");
  EXPECT_EQ(states_sent()[1], R"({"webviewLabel":"browser-1","url":"https://b.example/","title":"B",)"
                              R"("canGoBack":true,"canGoForward":false})");
}

TEST_F(WebviewCommands, HistoryFailuresNameTheirStepAndSendNothing) {
  // Without a second entry the back command would skip the move and never meet the planted GoBack
  // error. The forward command fails one step earlier, at the question whether it can move.
  tab->visit("https://b.example/", "B");
  tab->go_back_error = "refused";
  EXPECT_EQ(ask("webview_go_back", {{"webviewLabel", "browser-1"}}), "rejected: GoBack: refused");
  tab->can_go_forward_error = "unknown";
  EXPECT_EQ(ask("webview_go_forward", {{"webviewLabel", "browser-1"}}), "rejected: CanGoForward: unknown");
  EXPECT_TRUE(states_sent().empty());
}

// Asking for the state gives it in the reply alone. The rules for failures match the sent form: a
// broken title becomes empty, a broken address rejects the call.
TEST_F(WebviewCommands, NavigationStateIsAnsweredAndNeverSent) {
  tab->title_error = "no title";
  EXPECT_EQ(ask("webview_get_navigation_state", {{"webviewLabel", "browser-1"}}),
            R"({"webviewLabel":"browser-1","url":"https://a.example/","title":"","canGoBack":false,)"
            R"("canGoForward":false})");
  tab->source_error = "gone";
  EXPECT_EQ(ask("webview_get_navigation_state", {{"webviewLabel", "browser-1"}}), "rejected: Source: gone");
  EXPECT_TRUE(states_sent().empty());
}

TEST_F(WebviewCommands, TitleIsTheHostOrBrowser) {
  const std::pair<std::string, std::string> cases[] = {
      {"about:blank", R"("Browser")"},
      {"http://127.0.0.1:8080/a/b?c#d", R"("127.0.0.1")"},
      {"https://user@www.example.com/x", R"("user@www.example.com")"},  // the fake's crude host; Qt's is exact
  };
  for (const auto& [url, title] : cases) {
    tab->visit(url, "a real title");
    EXPECT_EQ(ask("webview_get_title", {{"webviewLabel", "browser-1"}}), title) << url;
  }
  EXPECT_EQ(ask("webview_get_url", {{"webviewLabel", "browser-1"}}), R"("https://user@www.example.com/x")");
  tab->address_error = "invalid URL";
  EXPECT_EQ(ask("webview_get_title", {{"webviewLabel", "browser-1"}}), "rejected: Failed to get URL: invalid URL");
  EXPECT_EQ(ask("webview_get_url", {{"webviewLabel", "browser-1"}}), "rejected: Failed to get URL: invalid URL");
}

TEST_F(WebviewCommands, EvalAndReloadQueueScriptsWithoutWaiting) {
  // The script throws, yet the reply is "null", because the command answers once the script is
  // queued and does not look at its outcome.
  EXPECT_EQ(ask("webview_eval", {{"webviewLabel", "browser-1"}, {"script", "throw new Error('x')"}}), "null");
  EXPECT_EQ(ask("webview_reload", {{"webviewLabel", "browser-1"}}), "null");
  EXPECT_EQ(tab->evaluated, (std::vector<std::string>{"throw new Error('x')", "location.reload()"}));
}

// Each value is multiplied by the scale and rounded with halves away from zero: at scale 1.25, y 2
// gives 2.5 and then 3, while at 2.0, x -0.25 gives -0.5 and then -1. Results outside the 32-bit
// range are clamped, as 1e12 shows. The log keeps the logical numbers as given and writes them
// without an exponent, so 0.0000001 stays readable.
TEST_F(WebviewCommands, BoundsAreConvertedToPhysicalPixelsAndLoggedAsGiven) {
  struct Case {
    double scale;
    Json args;
    platform::ViewRect physical;
    std::string logged;
  };
  const Case cases[] = {
      {1.0,
       {{"x", 10.5}, {"y", -10.5}, {"width", 100}, {"height", 10.25}},
       {11, -11, 100, 10},
       "(10.5,-10.5,100x10.25)"},
      {1.0,
       {{"x", 10}, {"y", 0}, {"width", 1e12}, {"height", -1e12}},
       {10, 0, 2147483647, -2147483648},
       "(10,0,1000000000000x-1000000000000)"},
      {1.25, {{"x", 0.2}, {"y", 2}, {"width", 801}, {"height", 0}}, {0, 3, 1001, 0}, "(0.2,2,801x0)"},
      {2.0, {{"x", -0.25}, {"y", 0.0000001}, {"width", 1.5}, {"height", 3}}, {-1, 0, 3, 6}, "(-0.25,0.0000001,1.5x3)"},
  };
  for (const auto& c : cases) {
    tab->scale = c.scale;
    Json args = c.args;
    args["webviewLabel"] = "browser-1";
    EXPECT_EQ(ask("webview_set_bounds", args), "null") << args.dump();
    EXPECT_EQ(tab->view_bounds, c.physical) << args.dump();
    const auto& p = c.physical;
    EXPECT_EQ(info_lines().back(), fmt::format("[webview] SetBounds+SetWindowPos 'browser-1': logical{} "
                                               "physical({},{},{}x{})",
                                               c.logged, p.x, p.y, p.width, p.height));
  }
}

TEST_F(WebviewCommands, BoundsFailuresNameTheirStep) {
  const Json args = {{"webviewLabel", "browser-1"}, {"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}};
  tab->bounds_error = "widget gone";
  EXPECT_EQ(ask("webview_set_bounds", args), "rejected: SetBounds: widget gone");
  // bounds_error is still set, so getting the scale_factor message shows that the scale is read
  // before the bounds are applied. Neither failure stores bounds or writes an info line.
  tab->scale_error = "no window";
  EXPECT_EQ(ask("webview_set_bounds", args), "rejected: scale_factor: no window");
  EXPECT_EQ(tab->view_bounds, std::nullopt);
  EXPECT_TRUE(info_lines().empty());
}

TEST_F(WebviewCommands, ColorSchemeIsExactlyLightOrDark) {
  // The comparison is case-sensitive, and the tab's scheme stays unset after the refusal.
  EXPECT_EQ(ask("webview_set_preferred_color_scheme", {{"webviewLabel", "browser-1"}, {"colorScheme", "Dark"}}),
            "rejected: Unsupported color scheme: Dark");
  EXPECT_EQ(tab->color_scheme, std::nullopt);
  EXPECT_EQ(ask("webview_set_preferred_color_scheme", {{"webviewLabel", "browser-1"}, {"colorScheme", "light"}}),
            "null");
  EXPECT_EQ(tab->color_scheme, platform::ColorScheme::light);
  // Pins the numeric value of the enum, so reordering its members makes this test fail.
  EXPECT_EQ(static_cast<int>(*tab->color_scheme), 1);
  EXPECT_EQ(info_lines().back(), "[webview] PreferredColorScheme 'light' applied to 'browser-1'");

  // An engine without the setting says so; it never reports success.
  tab->color_scheme_error = "not supported by this web engine";
  EXPECT_EQ(ask("webview_set_preferred_color_scheme", {{"webviewLabel", "browser-1"}, {"colorScheme", "dark"}}),
            "rejected: SetPreferredColorScheme: not supported by this web engine");
}

// The command keeps no memory of an earlier call: the second one succeeds as well and logs its own
// line.
TEST_F(WebviewCommands, AutofillIsReportedOffAgainAndAgain) {
  EXPECT_EQ(ask("webview_disable_autofill", {{"webviewLabel", "browser-1"}}), "null");
  EXPECT_EQ(ask("webview_disable_autofill", {{"webviewLabel", "browser-1"}}), "null");
  EXPECT_EQ(info_lines(),
            (std::vector<std::string>(2, "[webview] Autofill/PasswordAutosave disabled for 'browser-1'")));
}

TEST_F(WebviewCommands, WorkTheUiLoopCannotTakeOrDropsFails) {
  auto pending = call("webview_go_back", Json{{"webviewLabel", "browser-1"}});
  // The command posts its work from another thread, so the test waits until something is queued.
  // Ending the loop earlier would give the refused-post error below and not the dropped-work one.
  for (int i = 0; i < 10000 && app.pending_posts() == 0; ++i) std::this_thread::sleep_for(1ms);
  app.end_loop();  // drops the posted work unrun
  EXPECT_EQ(pending.wait(), "rejected: channel recv failed");

  // From here on the loop refuses new work at once. The reason is the same for each command, but
  // the prefix names the step that could not be posted.
  EXPECT_EQ(ask("webview_go_back", {{"webviewLabel", "browser-1"}}),
            "rejected: with_webview: the UI thread is no longer running");
  EXPECT_EQ(ask("webview_eval", {{"webviewLabel", "browser-1"}, {"script", "1"}}),
            "rejected: Failed to eval script: the UI thread is no longer running");
  EXPECT_EQ(ask("webview_reload", {{"webviewLabel", "browser-1"}}),
            "rejected: Failed to reload: the UI thread is no longer running");
  EXPECT_EQ(ask("webview_get_url", {{"webviewLabel", "browser-1"}}),
            "rejected: Failed to get URL: the UI thread is no longer running");
  EXPECT_TRUE(states_sent().empty());
}

TEST_F(WebviewCommands, LogoutBlockingTakesOnlyABoolean) {
  // The switch is shared by the whole process, so the test sets a known value first and leaves it
  // off at the end.
  webview::set_logout_blocking(false);
  EXPECT_EQ(ask("webview_set_logout_blocking", {{"enabled", true}}), "null");
  EXPECT_TRUE(webview::logout_blocking_enabled());
  // The string "false" is rejected and not converted, so the switch keeps the value true from the
  // call before.
  EXPECT_EQ(ask("webview_set_logout_blocking", {{"enabled", "false"}}),
            "rejected: invalid args `enabled` for command `webview_set_logout_blocking`: invalid type: string "
            "\"false\", expected a boolean");
  EXPECT_TRUE(webview::logout_blocking_enabled());
  EXPECT_EQ(ask("webview_set_logout_blocking", {{"enabled", false}}), "null");
  // The first 18 characters are exactly "rejected: invalid ", enough to tell a rejection from the
  // "null" of a success.
  EXPECT_EQ(ask("webview_set_logout_blocking", {{"enabled", "true"}}).substr(0, 18), "rejected: invalid ");
  EXPECT_EQ(ask("webview_set_logout_blocking", Json::object()),
            "rejected: invalid args `enabled` for command `webview_set_logout_blocking`: command "
            "webview_set_logout_blocking missing required key enabled");
  EXPECT_FALSE(webview::logout_blocking_enabled());
}

}  // namespace
}  // namespace tovanta::commands
