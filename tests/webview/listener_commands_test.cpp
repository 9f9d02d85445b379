// The listener commands and Ctrl+wheel zoom through the dispatcher, on fake web views whose events the tests raise.

#include <gtest/gtest.h>

#include "commands/webview.h"
#include "fakes/capture_sink.h"
#include "ipc/ipc_fixture.h"
#include "webview/browser_events.h"
#include "webview/ctrl_wheel_zoom.h"
#include "webview/logout_blocking.h"
#include "webview/navigation_state.h"

namespace tovanta::commands {
namespace {

using namespace std::chrono_literals;
using platform::KeyPress;
using platform::PageChange;
using platform::WheelZoomOutcome;

class ListenerCommands : public ipc::testing::IpcTest {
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
  void TearDown() override { webview::set_logout_blocking(false); }

  std::string ask(const std::string& command, const std::string& label = "browser-1") {
    auto pending = call(command, Json{{"webviewLabel", label}});
    for (int i = 0; i < 10000; ++i) {
      app.run_posted();
      if (pending.reply.wait_for(1ms) == std::future_status::ready) return pending.wait();
    }
    return "no reply";
  }

  // Events since the last call, as "name payload".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    const auto all = app.emitted();
    for (std::size_t i = seen_; i < all.size(); ++i) out.push_back(all[i].name + " " + all[i].payload);
    seen_ = all.size();
    return out;
  }

  std::vector<std::string> records(log::Level level) {
    std::vector<std::string> out;
    for (const auto& r : capture.sink().records()) {
      if (r.level == level && r.target == "Tovanta::commands::webview") out.push_back(r.message);
    }
    return out;
  }

  std::string state(const std::string& url, const std::string& title, bool back, bool forward) {
    return "browser://navigation-state-changed " + webview::to_json({"browser-1", url, title, back, forward}).dump();
  }

 private:
  std::size_t seen_ = 0;
};

TEST_F(ListenerCommands, UnknownLabelAndWindowPages) {
  for (const char* command : {"webview_intercept_new_window", "webview_listen_navigation_state",
                              "webview_listen_autologin_messages", "webview_register_ctrl_wheel_zoom"}) {
    EXPECT_EQ(ask(command, "browser-9"), "rejected: Webview 'browser-9' not found") << command;
  }
  // A window's own page reports no browser events here.
  EXPECT_EQ(ask("webview_intercept_new_window", "main"),
            "rejected: add_NewWindowRequested: " + std::string(platform::kNoBrowserEvents));
  EXPECT_TRUE(events().empty());
}

TEST_F(ListenerCommands, PopUpsAreReportedNeverOpenedAndDoubledByASecondRegistration) {
  EXPECT_EQ(ask("webview_intercept_new_window"), "null");
  EXPECT_EQ(records(log::Level::info),
            std::vector<std::string>{"[webview] NewWindowRequested handler registered for 'browser-1'"});
  tab->request_new_window("https://b.example/popup");
  EXPECT_EQ(
      events(),
      std::vector<std::string>{
          R"(browser://new-window-requested {"sourceWebviewLabel":"browser-1","url":"https://b.example/popup"})"});
  tab->request_new_window("");
  EXPECT_EQ(events(),
            std::vector<std::string>{R"(browser://new-window-requested {"sourceWebviewLabel":"browser-1","url":""})"});

  // Logout blocking: the pop-up becomes a blocked-logout message.
  webview::set_logout_blocking(true);
  tab->request_new_window("https://b.example/logout");
  EXPECT_EQ(
      events(),
      std::vector<std::string>{
          R"(browser://autologin-message {"message":{"type":"__LOGOUT_BLOCKED__","url":"https://b.example/logout"},"source":"native-logout-blocker","webviewLabel":"browser-1"})"});
  EXPECT_TRUE(
      capture.sink().contains("[webview] Blocked logout new-window request for 'browser-1': https://b.example/logout"));
  webview::set_logout_blocking(false);

  EXPECT_EQ(ask("webview_intercept_new_window"), "null");
  tab->request_new_window("https://b.example/two");
  EXPECT_EQ(events().size(), 2u);

  tab->add_errors["new_window"] = "refused";
  EXPECT_EQ(ask("webview_intercept_new_window"), "rejected: add_NewWindowRequested: refused");
}

TEST_F(ListenerCommands, RegistrationSendsTheStateAndTheFaviconOnce) {
  tab->favicon = "https://a.example/favicon.ico";
  EXPECT_EQ(ask("webview_listen_navigation_state"), "null");
  EXPECT_EQ(
      events(),
      (std::vector<std::string>{
          state("https://a.example/", "A", false, false),
          R"(browser://favicon-changed {"webviewLabel":"browser-1","faviconUrl":"https://a.example/favicon.ico"})"}));
  EXPECT_EQ(records(log::Level::info),
            std::vector<std::string>{"[webview] Native navigation listeners registered for 'browser-1'"});

  // Each change sends the state; the favicon is sent also when it is empty.
  for (auto change :
       {PageChange::history, PageChange::source, PageChange::navigation_completed, PageChange::document_title}) {
    tab->change(change);
    EXPECT_EQ(events(), std::vector<std::string>{state("https://a.example/", "A", false, false)});
  }
  tab->change_favicon("");
  EXPECT_EQ(events(),
            std::vector<std::string>{R"(browser://favicon-changed {"webviewLabel":"browser-1","faviconUrl":""})"});

  // A favicon that cannot be read is a warning, and nothing is sent.
  tab->favicon_error = "gone";
  tab->change_favicon("x");
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(records(log::Level::warn),
            std::vector<std::string>{"[webview] Failed to read favicon for 'browser-1': FaviconUri: gone"});
}

TEST_F(ListenerCommands, RefusedHandlersFailInOrderAndAFaviconRefusalIsOnlyAWarning) {
  const std::pair<const char*, const char*> steps[] = {
      {"navigation_starting", "add_NavigationStarting: no"},
      {"history", "add_HistoryChanged: no"},
      {"source", "add_SourceChanged: no"},
      {"navigation_completed", "add_NavigationCompleted: no"},
      {"document_title", "add_DocumentTitleChanged: no"},
  };
  for (const auto& [step, text] : steps) {
    tab->add_errors = {{step, "no"}};
    EXPECT_EQ(ask("webview_listen_navigation_state"), std::string("rejected: ") + text);
    EXPECT_TRUE(events().empty()) << step;
  }
  tab->add_errors = {{"favicon", "no"}};
  EXPECT_EQ(ask("webview_listen_navigation_state"), "null");
  EXPECT_EQ(events().size(), 2u);
  EXPECT_TRUE(capture.sink().contains("[webview] Failed to register favicon listener for 'browser-1': no"));
}

TEST_F(ListenerCommands, NavigationStartingBlocksLogoutAndRunsNavigationCommands) {
  ASSERT_EQ(ask("webview_listen_navigation_state"), "null");
  events();
  tab->visit("https://a.example/b", "B");

  // With blocking off a logout page loads like any other.
  EXPECT_FALSE(tab->start_navigation("https://a.example/logout"));
  EXPECT_TRUE(events().empty());
  tab->go_back();  // the logout page stays ahead in the history

  webview::set_logout_blocking(true);
  EXPECT_TRUE(tab->start_navigation("https://a.example/member/logout.php"));
  EXPECT_EQ(
      events(),
      (std::vector<std::string>{
          R"(browser://autologin-message {"message":{"type":"__LOGOUT_BLOCKED__","url":"https://a.example/member/logout.php"},"source":"native-logout-blocker","webviewLabel":"browser-1"})",
          state("https://a.example/b", "B", true, true)}));
  EXPECT_TRUE(capture.sink().contains(
      "[webview] Blocked logout navigation for 'browser-1': https://a.example/member/logout.php"));

  // Only the two exact command addresses move; every address of the scheme is cancelled and sends the state.
  EXPECT_TRUE(tab->start_navigation("halvorn-nav://back"));
  EXPECT_EQ(events(), std::vector<std::string>{state("https://a.example/", "A", false, true)});
  EXPECT_TRUE(tab->start_navigation("halvorn-nav://back"));
  EXPECT_EQ(events(), std::vector<std::string>{state("https://a.example/", "A", false, true)}) << "no history";
  for (const char* other : {"halvorn-nav://Back", "halvorn-nav://back/", "halvorn-nav://home", "halvorn-nav://"}) {
    EXPECT_TRUE(tab->start_navigation(other)) << other;
    EXPECT_EQ(events(), std::vector<std::string>{state("https://a.example/", "A", false, true)}) << other;
  }
  EXPECT_TRUE(tab->start_navigation("halvorn-nav://forward"));
  EXPECT_EQ(events(), std::vector<std::string>{state("https://a.example/b", "B", true, true)});
  EXPECT_EQ(tab->go_back_calls, 2);
  EXPECT_EQ(tab->go_forward_calls, 1);

  // A failed history call ends the handler: cancelled, nothing sent.
  tab->go_back_error = "broken";
  EXPECT_TRUE(tab->start_navigation("halvorn-nav://back"));
  EXPECT_TRUE(events().empty());
  tab->go_back_error.reset();

  // Registered twice, a command address steps twice.
  ASSERT_EQ(ask("webview_listen_navigation_state"), "null");
  events();
  EXPECT_TRUE(tab->start_navigation("halvorn-nav://back"));
  EXPECT_EQ(tab->current, 0u);
  EXPECT_EQ(events().size(), 2u);
}

TEST_F(ListenerCommands, ShortcutsAndPageMessages) {
  ASSERT_EQ(ask("webview_listen_autologin_messages"), "null");
  EXPECT_EQ(records(log::Level::info),
            std::vector<std::string>{"[webview] Auto-login WebMessageReceived registered for 'browser-1'"});
  EXPECT_TRUE(tab->press({webview::kKeyLeft, true, false, false}));
  EXPECT_EQ(
      events(),
      std::vector<std::string>{
          R"(browser://autologin-message {"message":{"action":"go-back","type":"__BROWSER_SHORTCUT__"},"source":"native-accelerator","webviewLabel":"browser-1"})"});
  EXPECT_FALSE(tab->press({webview::kKeyTab, false, false, false}));
  EXPECT_TRUE(events().empty());

  tab->visit("https://a.example/login", "Login");
  tab->post_message(R"({"channel":"halvorn-autologin-v2","message":{"type":"__TOAST_ACTION__","text":"hi"}})");
  EXPECT_EQ(
      events(),
      std::vector<std::string>{
          R"(browser://autologin-message {"message":{"text":"hi","type":"__TOAST_ACTION__"},"source":"https://a.example/login","webviewLabel":"browser-1"})"});

  // Registered twice: every shortcut and message is sent twice, and the key is still consumed.
  ASSERT_EQ(ask("webview_listen_autologin_messages"), "null");
  EXPECT_TRUE(tab->press({webview::kKeyW, false, true, false}));
  EXPECT_EQ(events().size(), 2u);

  tab->add_errors = {{"key", "no"}};
  EXPECT_EQ(ask("webview_listen_autologin_messages"), "rejected: add_AcceleratorKeyPressed: no");
  tab->add_errors = {{"page_message", "no"}};
  EXPECT_EQ(ask("webview_listen_autologin_messages"), "rejected: add_WebMessageReceived: no");
}

TEST(ZoomLadder, NextStepFromTheNearestStep) {
  struct Case {
    double from;
    bool in;
    double to;
  };
  const Case cases[] = {
      {1.0, true, 1.1},    {1.0, false, 0.9},  {5.0, true, 5.0},   {0.25, false, 0.25}, {2.25, true, 2.5},
      {2.25, false, 1.75}, {0.3, true, 0.5},   {0.3, false, 0.25}, {7.0, false, 4.0},   {7.0, true, 5.0},
      {1.04, true, 1.1},   {1.06, true, 1.25}, {4.5, true, 5.0},   {0.0, true, 0.33},   {0.1, false, 0.25},
      {0.33, true, 0.5},   {4.0, false, 3.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(webview::next_zoom_step(c.from, c.in), c.to) << c.from << (c.in ? " in" : " out");
  }
}

TEST(ZoomLadder, PercentRoundsAndSaturates) {
  const std::pair<double, std::uint32_t> cases[] = {
      {0.33, 33}, {0.67, 67}, {1.1, 110}, {0.25, 25}, {5.0, 500}, {0.004, 0}, {-1.0, 0}, {1e12, 4294967295u},
  };
  for (const auto& [factor, percent] : cases) EXPECT_EQ(webview::zoom_percent(factor), percent) << factor;
  EXPECT_EQ(webview::zoom_changed_payload("browser-1", 0.67).dump(),
            R"({"webviewLabel":"browser-1","zoomPercent":67})");
}

TEST_F(ListenerCommands, CtrlWheelZoomsOneStepAndConsumesAtTheLimits) {
  ASSERT_EQ(ask("webview_register_ctrl_wheel_zoom"), "null");
  EXPECT_EQ(tab->wheel(true, 120), WheelZoomOutcome::zoomed);
  EXPECT_DOUBLE_EQ(tab->zoom, 1.1);
  EXPECT_EQ(events(),
            std::vector<std::string>{R"(browser://zoom-changed {"webviewLabel":"browser-1","zoomPercent":110})"});
  EXPECT_TRUE(capture.sink().contains("[webview] Ctrl+wheel zoom 'browser-1' 110%"));
  EXPECT_EQ(tab->wheel(true, -120), WheelZoomOutcome::zoomed);
  EXPECT_EQ(tab->wheel(true, -120), WheelZoomOutcome::zoomed);
  EXPECT_DOUBLE_EQ(tab->zoom, 0.9);
  events();

  tab->zoom = 5.0;
  EXPECT_EQ(tab->wheel(true, 120), WheelZoomOutcome::unchanged) << "consumed, nothing else";
  tab->zoom = 0.25;
  EXPECT_EQ(tab->wheel(true, -120), WheelZoomOutcome::unchanged);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(tab->wheel(false, 120), std::nullopt);
  EXPECT_EQ(tab->wheel(true, 0), std::nullopt);
}

TEST_F(ListenerCommands, SecondZoomRegistrationOnlyRefreshes) {
  tab->surfaces = {{0, "FakeView"}, {42, "FakeRenderWidget"}, {43, "FakeChild"}};
  tab->unfilterable = {43};
  ASSERT_EQ(ask("webview_register_ctrl_wheel_zoom"), "null");
  EXPECT_EQ(records(log::Level::info),
            std::vector<std::string>{"[webview] Ctrl+wheel native subclass ensured for 'browser-1' registered=2 "
                                     "refreshed=0 hwnds=[0:FakeView, 42:FakeRenderWidget, 43:FakeChild]"});
  EXPECT_EQ(records(log::Level::debug),
            std::vector<std::string>{
                "[webview] Failed to install Ctrl+wheel subclass for 'browser-1' hwnd=43 class=FakeChild"});
  EXPECT_EQ(webview::ctrl_wheel_zoom_surfaces("browser-1"),
            (std::vector<std::string>{"0:FakeView", "42:FakeRenderWidget", "43:FakeChild"}));

  tab->unfilterable.clear();
  tab->surfaces.pop_back();
  ASSERT_EQ(ask("webview_register_ctrl_wheel_zoom"), "null");
  EXPECT_EQ(records(log::Level::info).size(), 1u) << "no second info record";
  EXPECT_EQ(records(log::Level::debug).back(),
            "[webview] Ctrl+wheel native subclass refreshed for 'browser-1' refreshed=2 "
            "hwnds=[0:FakeView, 42:FakeRenderWidget]");
  EXPECT_EQ(webview::ctrl_wheel_zoom_surfaces("browser-1"),
            (std::vector<std::string>{"0:FakeView", "42:FakeRenderWidget"}));

  tab->add_errors = {{"wheel", "the web view is closed"}};
  EXPECT_EQ(ask("webview_register_ctrl_wheel_zoom"), "rejected: ParentWindow: the web view is closed");
}

}  // namespace
}  // namespace tovanta::commands
