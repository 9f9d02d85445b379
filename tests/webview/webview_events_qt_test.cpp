// Browser-tab listeners and Ctrl+wheel zoom on child web views of the Qt shell under Xvfb: the commands run through
// the dispatcher, pages come from a loopback HTTP server, keys and the wheel are played with xdotool.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QWebEngineView>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/webview.h"
#include "core/async/runtime.h"
#include "fakes/loopback_http_server.h"
#include "fakes/temp_dir.h"
#include "ipc/dispatcher.h"
#include "ipc/ipc_fixture.h"
#include "platform/clock.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/qt/child_webview.h"
#include "platform/linux/qt/qt_shell.h"
#include "platform/linux/qt/webview_runtime.h"
#include "platform/linux/system_clock.h"
#include "webview/browser_events.h"
#include "webview/ctrl_wheel_zoom.h"
#include "webview/logout_blocking.h"
#include "webview/navigation_state.h"

namespace tovanta::testing {
namespace {

using namespace std::chrono_literals;
using platform::qt::pump_events_until;

// Upper bound for a single wait. Waits end as soon as their condition holds, so the full minute is
// spent only when something is failing.
constexpr auto kLimit = 60s;

std::string page(std::string_view title, std::string_view body = "") {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) + "</title></head><body>" +
         std::string(body) + "</body></html>";
}

// Picks the page by exact request target. The titles differ because tests wait for a title to
// learn which page has loaded, and an unlisted path gets a 404.
std::string serve(const ReceivedRequest& request) {
  std::string body;
  if (request.target == "/a") {
    body = page("Page A");
  } else if (request.target == "/b") {
    body = page("Page B");
  } else if (request.target == "/logout") {
    body = page("Logged out");
  } else if (request.target == "/early") {
    // Posted while the document is still being parsed, before the channel can be ready.
    body = page("Early",
                "<script>for (const n of [1, 2]) chrome.webview.postMessage(JSON.stringify({channel: "
                "'halvorn-autologin-v2', message: {type: '__PIN_ACTION__', n}}));</script>");
  } else if (request.target == "/keys") {
    // The listener is registered for the capture phase, so it records a key before the focused
    // field handles it. Tests read window.keys to learn which keys got through to the page.
    body = page("Keys",
                "<input id=\"field\" autofocus><script>window.keys = []; document.addEventListener('keydown', "
                "(e) => window.keys.push(e.key), true);</script>");
  } else if (request.target == "/tall") {
    // At 6000px the content is far taller than the 400-pixel view, so a plain wheel turn has
    // something to scroll.
    body = page("Tall", "<div style=\"height:6000px;background:linear-gradient(#fff,#000)\">tall</div>");
  } else {
    return LoopbackHttpServer::response(404, "Not Found", "no such page");
  }
  return LoopbackHttpServer::response(200, "OK", body, {{"Content-Type", "text/html; charset=utf-8"}});
}

constexpr std::string_view kAppPage = "<!doctype html><html><head><title>app</title></head><body></body></html>";

struct Event {
  std::string name;
  Json payload;
};

// Owns everything the tests share, built once by main. Members are constructed top to bottom: the
// runtime takes the clock, and the dispatcher takes the runtime, the states and the shell's
// application handle. Keep that order, since destruction runs in reverse.
struct Harness {
  LoopbackHttpServer server{serve};
  fakes::TempDir data{"tovanta-webview-events"};
  std::unique_ptr<platform::Clock> clock = platform::make_system_clock();
  async::Runtime runtime{*clock, {.worker_threads = 2, .blocking_threads = 1}};
  ipc::ManagedStates states;
  std::unique_ptr<platform::qt::QtShell> shell;
  std::optional<ipc::Dispatcher> dispatcher;
  std::vector<Event> events;

  // A failed create becomes an exception. main does not catch it, so the program ends before any
  // test starts.
  Harness(int& argc, char** argv) {
    platform::qt::ShellOptions options;
    options.data_folder = (data.root() / "EBWebView").string();
    // Serves the one page that main_window() loads and fails for other paths.
    options.assets = [](std::string_view path) -> Result<config::AssetResponse> {
      if (path == "/test.html") return config::AssetResponse{"/test.html", "text/html", std::string(kAppPage), ""};
      return fail("no test asset " + std::string(path));
    };
    auto created = platform::qt::QtShell::create(std::move(options), argc, argv);
    if (!created) throw std::runtime_error(created.error());
    shell = std::move(*created);

    ipc::CommandRegistry commands;
    commands::register_webview_commands(commands);
    auto made =
        ipc::Dispatcher::create(commands, {runtime, shell->app(), states, {std::string("tovanta://localhost")}});
    if (!made) throw std::runtime_error(made.error());
    dispatcher.emplace(std::move(*made));
    for (auto name : {webview::kNavigationStateChangedEvent, webview::kNewWindowRequestedEvent,
                      webview::kAutologinMessageEvent, webview::kFaviconChangedEvent, webview::kZoomChangedEvent}) {
      // The five event names go into one vector in order of arrival, which lets tests check the
      // order between different events. The listener keeps the address of this object, so a
      // Harness must not be copied or moved.
      shell->app().listen(name, [this](const platform::AppEvent& e) { events.push_back({e.name, e.payload}); });
    }
  }

  // Runs before the members are destroyed, so the runtime is shut down while the dispatcher and
  // shell still exist.
  ~Harness() { runtime.shutdown(); }

  platform::AppHandle& app() { return shell->app(); }
};

// main must set this before the tests run, because the fixture dereferences it when it is
// constructed.
Harness* harness = nullptr;

// Gives each test its own child view on the shared harness. A test usually calls open(), registers
// listeners with command(), acts on the page through eval() or xdotool, and then waits for
// recorded events. The waiting helpers pump Qt events, so the shell keeps working while a test
// waits.
class WebViewEventsTest : public ::testing::Test {
 protected:
  Harness& h = *harness;
  std::shared_ptr<platform::ChildWebView> child;

  void SetUp() override { h.events.clear(); }
  // Runs even when a test stops at a failed assertion, so blocking is switched off and the view
  // closed before the next test.
  void TearDown() override {
    webview::set_logout_blocking(false);
    if (child) (void)child->close();
  }

  // Created on first use and then reused by later tests. At 640 by 480 it has room for the child
  // views that open() places at 20,20 with 600 by 400, which reach to 620,420.
  std::shared_ptr<platform::Window> main_window() {
    if (auto existing = h.app().window("main")) return existing;
    config::WindowDefinition definition;
    definition.label = "main";
    definition.page = "test.html";
    definition.title = "main";
    definition.size = {640, 480};
    auto created = h.app().create_window(definition);
    if (!created) throw std::runtime_error(created.error());
    return *created;
  }

  // A child view at `path`, loaded with `title`, with the events of its first load behind it.
  void open(const std::string& label, const std::string& path, const std::string& title) {
    main_window();
    auto created = h.app().create_child_webview("main", {label, h.server.url(path), 20, 20, 600, 400});
    if (!created) throw std::runtime_error(created.error());
    child = *created;
    ASSERT_TRUE(wait_for_title(title));
    // The title can be known before the load has ended, so both are awaited. The short settle then
    // lets late events of the first load arrive, and clearing the list drops them.
    ASSERT_TRUE(pump_events_until([&] { return !widget()->page()->isLoading(); }, kLimit));
    settle(300ms);
    h.events.clear();
  }

  // Needs a child from open(). The cast is to a reference, so another view type would throw
  // std::bad_cast and not return null.
  QWebEngineView* widget() { return dynamic_cast<platform::qt::QtChildWebView&>(*child).widget(); }

  std::string command(const std::string& name, const std::string& label) {
    auto request = ipc::testing::make_request(name, Json{{"webviewLabel", label}});
    auto reply = ipc::testing::attach_reply(request);
    h.dispatcher->invoke(std::move(request));
    // Polls with a zero timeout and pumps events in between. Blocking on the reply would stop this
    // thread's event loop, which the command's UI work needs in order to finish.
    if (!pump_events_until([&] { return reply.wait_for(0s) == std::future_status::ready; }, kLimit)) {
      return "no reply";
    }
    return ipc::testing::describe(reply.get());
  }

  bool wait_for_title(const std::string& title) {
    return pump_events_until([&] { return child->document_title() == title; }, kLimit);
  }

  // Turns the callback of the view's eval into a return value. A timeout or script error comes
  // back as a string, so a comparison fails and shows the reason.
  Json eval(const std::string& script) {
    std::optional<Result<Json>> value;
    child->eval(script, [&value](Result<Json> result) { value = std::move(result); });
    if (!pump_events_until([&] { return value.has_value(); }, kLimit)) return "no answer";
    return *value ? **value : Json("eval failed: " + value->error());
  }

  void settle(std::chrono::milliseconds time = 500ms) {
    // The condition is never true, so events are pumped for the whole time. Tests use it before
    // checking that something did not happen or did not happen twice.
    pump_events_until([] { return false; }, time);
  }

  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    for (const auto& e : h.events) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }

  // Waits for at least this many. A test that needs an exact number settles afterwards and
  // compares the size itself.
  bool wait_for_events(std::string_view name, std::size_t count) {
    return pump_events_until([&] { return named(name).size() >= count; }, kLimit);
  }

  // Blocks until xdotool has ended. A program that cannot be started gives a negative result, so a
  // missing xdotool fails here as well as a non-zero exit code.
  static void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0) << arguments.join(' ').toStdString();
  }

  // The pointer over the middle of the child view, and the keyboard focus in its page.
  void point_at_and_focus() {
    QWidget* top = widget()->window();
    top->activateWindow();
    top->raise();
    // Sets the X keyboard focus on the top-level window, because xdotool's keys go to the window
    // that holds it. The call after it moves focus on to the child's page.
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(top->winId())});
    ASSERT_TRUE(child->focus());
    // xdotool expects screen coordinates, so the centre is mapped from the widget's own.
    const QPoint centre = widget()->mapToGlobal(widget()->rect().center());
    xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
    ASSERT_TRUE(pump_events_until(
        [&] {
          // The web view may pass focus to a widget inside itself, so a descendant counts too.
          QWidget* focused = QApplication::focusWidget();
          return focused != nullptr && (focused == widget() || widget()->isAncestorOf(focused));
        },
        kLimit));
  }
};

TEST_F(WebViewEventsTest, PopUpsAreReportedAndNeverOpen) {
  open("browser-1", "/a", "Page A");
  ASSERT_EQ(command("webview_intercept_new_window", "browser-1"), "null");
  // Baseline for the checks below: an equal count after the pop-ups shows that no top-level window
  // was added.
  const auto top_levels = QApplication::topLevelWidgets().size();

  // The closing "; 1" makes the script end in a plain number, whatever window.open returns.
  eval("window.open('" + h.server.url("/b") + "'); 1");
  ASSERT_TRUE(wait_for_events(webview::kNewWindowRequestedEvent, 1));
  settle();
  EXPECT_EQ(named(webview::kNewWindowRequestedEvent)[0].payload,
            (Json{{"url", h.server.url("/b")}, {"sourceWebviewLabel", "browser-1"}}));
  EXPECT_EQ(QApplication::topLevelWidgets().size(), top_levels) << "no window opened";
  EXPECT_EQ(h.app().windows().size(), 1u);

  // Logout blocking turns a pop-up to a logout page into the blocked-logout message.
  webview::set_logout_blocking(true);
  eval("window.open('" + h.server.url("/logout") + "'); 1");
  ASSERT_TRUE(wait_for_events(webview::kAutologinMessageEvent, 1));
  EXPECT_EQ(named(webview::kAutologinMessageEvent)[0].payload,
            (Json{{"webviewLabel", "browser-1"},
                  {"source", "native-logout-blocker"},
                  {"message", {{"type", "__LOGOUT_BLOCKED__"}, {"url", h.server.url("/logout")}}}}));
  // The count is still 1 from the first pop-up, so the logout address produced the blocked message
  // in place of a new-window request and not beside it.
  EXPECT_EQ(named(webview::kNewWindowRequestedEvent).size(), 1u);
  webview::set_logout_blocking(false);

  // Registered twice, one pop-up is reported twice.
  ASSERT_EQ(command("webview_intercept_new_window", "browser-1"), "null");
  h.events.clear();
  eval("window.open('" + h.server.url("/b") + "'); 1");
  ASSERT_TRUE(wait_for_events(webview::kNewWindowRequestedEvent, 2));
  settle();
  EXPECT_EQ(named(webview::kNewWindowRequestedEvent).size(), 2u);
  EXPECT_EQ(QApplication::topLevelWidgets().size(), top_levels);
}

TEST_F(WebViewEventsTest, RegistrationSendsStateAndFaviconThenPageChangesSendTheState) {
  open("browser-2", "/a", "Page A");
  ASSERT_EQ(command("webview_listen_navigation_state", "browser-2"), "null");
  // No extra wait is needed: both events are already recorded when the reply arrives, the state
  // first and the favicon second.
  ASSERT_EQ(h.events.size(), 2u);
  EXPECT_EQ(h.events[0].name, webview::kNavigationStateChangedEvent);
  EXPECT_EQ(h.events[0].payload["url"], h.server.url("/a"));
  EXPECT_EQ(h.events[1].name, webview::kFaviconChangedEvent);
  EXPECT_EQ(h.events[1].payload["webviewLabel"], "browser-2");

  // A history entry of the page's own (no load) is reported too.
  h.events.clear();
  eval("history.pushState({}, '', '/a-pushed'); 1");
  ASSERT_TRUE(pump_events_until(
      [&] {
        // One change can send several states, so the newest is tested until it shows both the
        // pushed address and a way back.
        const auto states = named(webview::kNavigationStateChangedEvent);
        return !states.empty() && states.back().payload["url"] == h.server.url("/a-pushed") &&
               states.back().payload["canGoBack"] == true;
      },
      kLimit));

  h.events.clear();
  ASSERT_TRUE(child->navigate(h.server.url("/b")));
  ASSERT_TRUE(pump_events_until(
      [&] {
        const auto states = named(webview::kNavigationStateChangedEvent);
        // The title may follow the address, so an early state for /b can still lack it. The wait
        // goes on until the latest state says "Page B".
        return !states.empty() && states.back().payload["title"] == "Page B";
      },
      kLimit));
}

TEST_F(WebViewEventsTest, LogoutNavigationIsCancelledWithTheMessageThenTheState) {
  open("browser-3", "/a", "Page A");
  ASSERT_EQ(command("webview_listen_navigation_state", "browser-3"), "null");
  webview::set_logout_blocking(true);
  // Drops the two events sent by the registration, so index 0 below is the first effect of the
  // navigation.
  h.events.clear();
  eval("location.href = '/logout'; 1");
  ASSERT_TRUE(wait_for_events(webview::kAutologinMessageEvent, 1));
  settle();
  // More states may follow. What is fixed is that the blocked message comes first and a state
  // second, with the address of the page that stayed.
  ASSERT_GE(h.events.size(), 2u);
  EXPECT_EQ(h.events[0].name, webview::kAutologinMessageEvent);
  EXPECT_EQ(h.events[0].payload["message"], (Json{{"type", "__LOGOUT_BLOCKED__"}, {"url", h.server.url("/logout")}}));
  EXPECT_EQ(h.events[1].name, webview::kNavigationStateChangedEvent);
  EXPECT_EQ(h.events[1].payload["url"], h.server.url("/a"));
  EXPECT_EQ(child->document_title(), "Page A") << "the page stays where it is";
  EXPECT_EQ(child->url(), h.server.url("/a"));

  // With blocking off the same navigation goes through.
  webview::set_logout_blocking(false);
  eval("location.href = '/logout'; 1");
  ASSERT_TRUE(wait_for_title("Logged out"));
}

TEST_F(WebViewEventsTest, NavigationCommandAddressesAreCancelledAndBackGoesBack) {
  open("browser-4", "/a", "Page A");
  // Builds the history /a, /b, so that a back command has an entry to return to.
  ASSERT_TRUE(child->navigate(h.server.url("/b")));
  ASSERT_TRUE(wait_for_title("Page B"));
  ASSERT_EQ(command("webview_listen_navigation_state", "browser-4"), "null");

  // Another word under the scheme only cancels, and the state is sent.
  for (const char* other : {"halvorn-nav://back/", "halvorn-nav://home", "halvorn-nav://back?x"}) {
    h.events.clear();
    eval(std::string("location.href = '") + other + "'; 1");
    ASSERT_TRUE(wait_for_events(webview::kNavigationStateChangedEvent, 1)) << other;
    settle();
    EXPECT_EQ(child->document_title(), "Page B") << other;
    EXPECT_EQ(named(webview::kNavigationStateChangedEvent)[0].payload["url"], h.server.url("/b")) << other;
  }

  h.events.clear();
  eval("location.href = 'halvorn-nav://back'; 1");
  ASSERT_TRUE(wait_for_title("Page A"));
  EXPECT_FALSE(named(webview::kNavigationStateChangedEvent).empty());
  eval("location.href = 'halvorn-nav://forward'; 1");
  ASSERT_TRUE(wait_for_title("Page B"));

  // This engine hands navigation addresses over with the host part lower-cased, so a capital letter there is not
  // seen: "halvorn-nav://Back" goes back too.
  eval("location.href = 'halvorn-nav://Back'; 1");
  ASSERT_TRUE(wait_for_title("Page A"));

  // Without navigation listeners a command address still loads nothing.
  h.events.clear();
  // A separate view that receives no listen command. TearDown closes just the view held in child,
  // so this one is closed by the test itself.
  auto quiet = h.app().create_child_webview("main", {"browser-4b", h.server.url("/b"), 0, 0, 100, 100});
  ASSERT_TRUE(quiet);
  ASSERT_TRUE(pump_events_until([&] { return (*quiet)->document_title() == "Page B"; }, kLimit));
  (*quiet)->eval("location.href = 'halvorn-nav://back'");
  settle();
  EXPECT_EQ((*quiet)->url(), h.server.url("/b"));
  EXPECT_EQ((*quiet)->document_title(), "Page B");
  ASSERT_TRUE((*quiet)->close());
}

TEST_F(WebViewEventsTest, PageMessagesArriveWithTheAddressTheShellHolds) {
  open("browser-5", "/a", "Page A");
  ASSERT_EQ(command("webview_listen_autologin_messages", "browser-5"), "null");
  EXPECT_EQ(eval("typeof window.__ORVEL__"), "undefined") << "no IPC bridge";
  EXPECT_EQ(eval("typeof window.chrome.webview.postMessage"), "function");

  // Three messages are posted: an object instead of a text, a text with an unlisted type, and a
  // valid text with a source of its own. The third gets through with its extra field kept, but its
  // source is replaced by the address of the view.
  eval(R"(chrome.webview.postMessage({channel: 'halvorn-autologin-v2', message: {type: '__PIN_ACTION__'}});
          chrome.webview.postMessage(JSON.stringify({channel: 'halvorn-autologin-v2',
                                                     message: {type: '__JS_ALERT__'}}));
          chrome.webview.postMessage(JSON.stringify({channel: 'halvorn-autologin-v2', source: 'https://forged.example/',
                                                     message: {type: '__TOAST_ACTION__', extra: 'kept'}})); 1)");
  ASSERT_TRUE(wait_for_events(webview::kAutologinMessageEvent, 1));
  settle();
  ASSERT_EQ(named(webview::kAutologinMessageEvent).size(), 1u) << "the object and the unknown type are dropped";
  EXPECT_EQ(named(webview::kAutologinMessageEvent)[0].payload,
            (Json{{"webviewLabel", "browser-5"},
                  {"source", h.server.url("/a")},
                  {"message", {{"type", "__TOAST_ACTION__"}, {"extra", "kept"}}}}));

  // Texts posted before the channel is ready arrive, in order.
  h.events.clear();
  // The page's own script posts two texts while it is parsed. Their n values, 1 and 2, show that
  // neither is lost and that the order holds.
  ASSERT_TRUE(child->navigate(h.server.url("/early")));
  ASSERT_TRUE(wait_for_events(webview::kAutologinMessageEvent, 2));
  const auto messages = named(webview::kAutologinMessageEvent);
  EXPECT_EQ(messages[0].payload["message"]["n"], 1);
  EXPECT_EQ(messages[1].payload["message"]["n"], 2);
  EXPECT_EQ(messages[0].payload["source"], h.server.url("/early"));
}

TEST_F(WebViewEventsTest, AltLeftIsTheBackShortcutAndNeverReachesThePage) {
  open("browser-6", "/keys", "Keys");
  // Registering for these messages also turns on the browser shortcuts, which arrive under the
  // same event with the source "native-accelerator".
  ASSERT_EQ(command("webview_listen_autologin_messages", "browser-6"), "null");
  point_at_and_focus();
  // Typed until the page has the keyboard: the first keys may go before the focus has settled.
  ASSERT_TRUE(pump_events_until(
      [&] {
        // Each round types one x and gives the page up to a second to record it. Several may get
        // through, so the test asks whether x is included and not how often.
        xdotool({QStringLiteral("key"), QStringLiteral("x")});
        return pump_events_until([&] { return eval("window.keys.includes('x')") == true; }, 1s);
      },
      kLimit))
      << "keys reach the page";

  xdotool({QStringLiteral("key"), QStringLiteral("alt+Left")});
  ASSERT_TRUE(wait_for_events(webview::kAutologinMessageEvent, 1));
  xdotool({QStringLiteral("key"), QStringLiteral("ctrl+shift+Tab")});
  ASSERT_TRUE(wait_for_events(webview::kAutologinMessageEvent, 2));
  // The y is a marker typed after both shortcuts. Once the page has recorded it, an earlier
  // ArrowLeft or Tab that had reached the page would be recorded too, which gives the check at the
  // end its meaning.
  xdotool({QStringLiteral("key"), QStringLiteral("y")});
  ASSERT_TRUE(pump_events_until([&] { return eval("window.keys.includes('y')") == true; }, kLimit));
  const auto messages = named(webview::kAutologinMessageEvent);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].payload, (Json{{"webviewLabel", "browser-6"},
                                       {"source", "native-accelerator"},
                                       {"message", {{"type", "__BROWSER_SHORTCUT__"}, {"action", "go-back"}}}}));
  EXPECT_EQ(messages[1].payload["message"]["action"], "previous-tab");
  EXPECT_EQ(eval("window.keys.includes('ArrowLeft') || window.keys.includes('Tab')"), false);
}

TEST_F(WebViewEventsTest, CtrlWheelZoomsAndThePlainWheelScrolls) {
  open("browser-7", "/tall", "Tall");
  ASSERT_EQ(command("webview_register_ctrl_wheel_zoom", "browser-7"), "null");
  // The command alone must have recorded surfaces for this label, before a wheel turn takes place.
  EXPECT_FALSE(webview::ctrl_wheel_zoom_surfaces("browser-7").empty());
  point_at_and_focus();

  // X11 reports wheel-up as button 4. Ctrl is pressed and released around the click within one
  // xdotool run, so it is not held during the plain scrolling that follows.
  xdotool({QStringLiteral("keydown"), QStringLiteral("ctrl"), QStringLiteral("click"), QStringLiteral("4"),
           QStringLiteral("keyup"), QStringLiteral("ctrl")});
  ASSERT_TRUE(wait_for_events(webview::kZoomChangedEvent, 1));
  // One notch takes the factor from 1.0 to 1.1, and the event reports it as 110 percent.
  EXPECT_DOUBLE_EQ(child->zoom_factor(), 1.1);
  EXPECT_EQ(named(webview::kZoomChangedEvent)[0].payload, (Json{{"webviewLabel", "browser-7"}, {"zoomPercent", 110}}));

  // Button 5 is wheel-down. Three notches without Ctrl must scroll the page and leave the factor
  // at 1.1, with no second zoom event.
  xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("3"), QStringLiteral("5")});
  ASSERT_TRUE(pump_events_until([&] { return eval("window.scrollY > 0") == true; }, kLimit)) << "the page scrolled";
  settle();
  EXPECT_DOUBLE_EQ(child->zoom_factor(), 1.1);
  EXPECT_EQ(named(webview::kZoomChangedEvent).size(), 1u);

  // A second registration only refreshes the surfaces.
  ASSERT_EQ(command("webview_register_ctrl_wheel_zoom", "browser-7"), "null");
}

}  // namespace
}  // namespace tovanta::testing

// Has its own main because the shell must exist before the first test and outlive the last.
// InitGoogleTest goes first and removes its own flags, so the shell receives the remaining
// arguments.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto environment = tovanta::platform::make_process_environment();
  // Must come before the Harness, whose constructor creates the shell. It is told whether the
  // process runs as root and whether a GPU render node is available.
  tovanta::platform::qt::configure_webview_runtime(*environment, geteuid() == 0,
                                                   tovanta::platform::qt::gpu_render_node_available());
  tovanta::testing::Harness harness(argc, argv);
  tovanta::testing::harness = &harness;
  const int result = RUN_ALL_TESTS();
  // Cleared while the object still exists. The Harness itself is destroyed when main returns,
  // after the result has been taken.
  tovanta::testing::harness = nullptr;
  return result;
}
