// Child web views in the Qt shell under Xvfb, driven through the web view commands from the main thread, against
// pages from a loopback HTTP server. One shell for the whole binary.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QObject>
#include <QUrl>
#include <QWebEngineView>
#include <chrono>
#include <filesystem>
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
#include "platform/environment.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/qt/child_webview.h"
#include "platform/linux/qt/page_eval.h"
#include "platform/linux/qt/qt_shell.h"
#include "platform/linux/qt/webview_runtime.h"
#include "platform/linux/system_clock.h"
#include "webview/navigation_state.h"
#include "webview/scheme_handler.h"

namespace tovanta::testing {
namespace {

using namespace std::chrono_literals;
using platform::qt::pump_events_until;

// Upper bound for each wait on a page or a reply. A wait that succeeds ends as soon as its
// condition holds, so the full minute is spent only on a failure.
constexpr auto kLimit = 60s;  // the first page of a fresh web engine takes a few seconds on a busy machine

// Setting window.appPage leaves a mark that ChildPagesStayOutsideTheApplication can look for: if
// this page ever ran inside a child view, the variable would be defined there.
constexpr std::string_view kAppPage =
    "<!doctype html><html><head><title>app page</title></head><body><script>window.appPage = true;</script>"
    "</body></html>";

// Title and body go in unescaped, which is what lets callers pass script elements that run. The
// title matters most, because the tests take its appearance as the sign that a page has arrived.
std::string page(std::string_view title, std::string_view body = "") {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) + "</title></head><body>" +
         std::string(body) + "</body></html>";
}

// Answers the loopback server's requests by exact path. Page A also writes to localStorage when it
// runs, which a later check reads back; an unlisted path gets a 404, so a mistyped path shows up
// as a title that never comes.
std::string serve(const ReceivedRequest& request) {
  std::string body;
  if (request.target == "/a") {
    body = page("Page A", "<script>localStorage.setItem('visited', 'a');</script>");
  } else if (request.target == "/b") {
    body = page("Page B");
  } else if (request.target == "/c") {
    body = page("Page C");
  } else if (request.target == "/link") {
    // One link over the whole page, to a scheme that only the desktop's URL handlers know.
    body = page("Link",
                "<style>body{margin:0}a{display:block;width:100vw;height:100vh}</style>"
                "<a id=\"out\" href=\"tovtest://open/x\" onclick=\"document.title='clicked'\">out</a>");
  } else if (request.target == "/surrogate") {
    body = page("", "<script>document.title = 'a\\uD800b';</script>");
  } else {
    return LoopbackHttpServer::response(404, "Not Found", "no such page");
  }
  return LoopbackHttpServer::response(200, "OK", body, {{"Content-Type", "text/html; charset=utf-8"}});
}

// Everything the tests share, built once by main. Declaration order matters: the clock must exist
// before the runtime that is constructed from it, and the dispatcher is destroyed before the
// shell, states and runtime it was created with.
struct Harness {
  LoopbackHttpServer server{serve};
  fakes::TempDir data{"tovanta-webview"};
  std::unique_ptr<platform::Clock> clock = platform::make_system_clock();
  async::Runtime runtime{*clock, {.worker_threads = 2, .blocking_threads = 1}};
  ipc::ManagedStates states;
  std::unique_ptr<platform::qt::QtShell> shell;
  std::optional<ipc::Dispatcher> dispatcher;
  std::vector<Json> sent;  // "browser://navigation-state-changed" payloads in order
  SchemeHandler scheme_handler;

  // The shell is created first, since the dispatcher and the listener both need its app handle.
  // Failures throw because a constructor cannot use the ASSERT macros; this one runs before
  // RUN_ALL_TESTS, so a failed setup ends the binary instead of failing a test.
  Harness(int& argc, char** argv) {
    platform::qt::ShellOptions options;
    // The browser data goes into the temporary directory. The storage test looks for the profile
    // under this same folder name, so the two have to change together.
    options.data_folder = (data.root() / "EBWebView").string();
    // Serves the one page that window() asks for. Other paths return an error naming the path.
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
    shell->app().listen(webview::kNavigationStateChangedEvent,
                        [this](const platform::AppEvent& e) { sent.push_back(e.payload); });
    // Qt finds the slot by the name "open" at run time, so renaming it in SchemeHandler would
    // still compile but break the recording. With this handler in place, a tovtest link that gets
    // out is noted in scheme_handler.opened instead of being passed to the desktop.
    QDesktopServices::setUrlHandler(QStringLiteral("tovtest"), &scheme_handler, "open");
  }

  // The handler is unregistered while scheme_handler still exists, as Qt holds a pointer to it.
  // The runtime is shut down here in the body, before the dispatcher and the shell are destroyed
  // as members.
  ~Harness() {
    QDesktopServices::unsetUrlHandler(QStringLiteral("tovtest"));
    runtime.shutdown();
  }

  platform::AppHandle& app() { return shell->app(); }
};

// Set by main around RUN_ALL_TESTS. The fixture dereferences it while being constructed, so it
// must be set before the first test starts.
Harness* harness = nullptr;

// gtest makes a new fixture for each test, but the harness behind it stays the same: windows,
// stored page data and sent events carry over. That is why the tests give their children different
// labels and remove them at the end.
class ChildWebViewTest : public ::testing::Test {
 protected:
  Harness& h = *harness;

  // Returns the window if an earlier test already made it, so tests can run alone or in any order.
  // The label doubles as the title, which lets tests tell from windowTitle() which window a widget
  // sits in.
  std::shared_ptr<platform::Window> window(const std::string& label) {
    if (auto existing = h.app().window(label)) return existing;
    config::WindowDefinition definition;
    definition.label = label;
    definition.page = "test.html";
    definition.title = label;
    definition.size = {640, 480};
    auto created = h.app().create_window(definition);
    if (!created) throw std::runtime_error(created.error());
    return *created;
  }

  // The parent window is made first, because creating a child in a missing window is refused. The
  // view is returned while its page may still be loading, so callers wait for the title before
  // using it. SetBoundsPlacesTheWidget relies on the bounds given here.
  std::shared_ptr<platform::ChildWebView> open_child(const std::string& label, const std::string& path,
                                                     const std::string& in = "main") {
    window(in);
    auto created = h.app().create_child_webview(in, {label, h.server.url(path), 10, 20, 400, 300});
    if (!created) throw std::runtime_error(created.error());
    return *created;
  }

  // The cast is to a reference, so a view of another type throws std::bad_cast instead of yielding
  // a null pointer.
  static platform::qt::QtChildWebView& qt(platform::ChildWebView& child) {
    return dynamic_cast<platform::qt::QtChildWebView&>(child);
  }

  // A web view command as the dispatcher runs it, with the event loop running until it replies.
  std::string command(const std::string& name, Json args) {
    // The reply is attached before invoke, which takes the request by move. A timeout comes back
    // as the text "no reply", so it fails the caller's comparison with a readable message.
    auto request = ipc::testing::make_request(name, std::move(args));
    auto reply = ipc::testing::attach_reply(request);
    h.dispatcher->invoke(std::move(request));
    // Polling with a zero wait keeps this thread free to run the event loop. Blocking on the
    // future would stall any step of the command that needs that loop.
    if (!pump_events_until([&] { return reply.wait_for(0s) == std::future_status::ready; }, kLimit)) {
      return "no reply";
    }
    return ipc::testing::describe(reply.get());
  }

  bool wait_for_title(platform::WebView& view, const std::string& title) {
    return pump_events_until([&] { return view.document_title() == title; }, kLimit);
  }

  // For navigations that may leave no new title to wait for, such as a refused one.
  bool wait_until_loaded(platform::ChildWebView& child) {
    return pump_events_until([&] { return !qt(child).widget()->page()->isLoading(); }, kLimit);
  }

  Json eval(platform::WebView& view, const std::string& script) { return eval_in_page(view, script, kLimit); }

  // A state as a native listener receives it (parsed, so its keys are sorted).
  Json sent_state(const std::string& path, const std::string& title, bool back, bool forward) {
    return *parse_json(state(path, title, back, forward));
  }

  // The exact JSON text that webview_get_navigation_state replies with. The URL is built through
  // the server, so it carries the same origin as the page that was opened.
  std::string state(const std::string& path, const std::string& title, bool back, bool forward,
                    const std::string& label = "browser-1") {
    return webview::to_json({label, h.server.url(path), title, back, forward}).dump();
  }
};

TEST_F(ChildWebViewTest, NavigateBackAndForwardSendTheState) {
  auto child = open_child("browser-1", "/a");
  ASSERT_TRUE(wait_for_title(*child, "Page A"));
  const Json label = {{"webviewLabel", "browser-1"}};

  // Each step sends the state as the engine has it when the step has only started, before the command replies;
  // the page's later course is the navigation listeners' to report.
  h.sent.clear();
  EXPECT_EQ(command("webview_navigate", {{"webviewLabel", "browser-1"}, {"url", h.server.url("/b")}}), "null");
  ASSERT_EQ(h.sent.size(), 1u);
  // The command only starts the load, so the event still describes page A with an empty history.
  // Page B shows up in the state once its title has been waited for.
  EXPECT_EQ(h.sent[0], sent_state("/a", "Page A", false, false));
  ASSERT_TRUE(wait_for_title(*child, "Page B"));
  EXPECT_EQ(command("webview_get_navigation_state", label), state("/b", "Page B", true, false));

  EXPECT_EQ(command("webview_go_back", label), "null");
  ASSERT_EQ(h.sent.size(), 2u);
  EXPECT_EQ(h.sent[1], sent_state("/b", "Page B", false, true)) << "the history has stepped, the page not yet";
  ASSERT_TRUE(wait_for_title(*child, "Page A"));
  EXPECT_EQ(command("webview_get_navigation_state", label), state("/a", "Page A", false, true));

  EXPECT_EQ(command("webview_go_forward", label), "null");
  ASSERT_EQ(h.sent.size(), 3u);
  // The counterpart of going back: the flags already describe the new place in the history (back
  // yes, forward no), while URL and title are still those of page A.
  EXPECT_EQ(h.sent[2], sent_state("/a", "Page A", true, false));
  ASSERT_TRUE(wait_for_title(*child, "Page B"));
  EXPECT_EQ(command("webview_get_navigation_state", label), state("/b", "Page B", true, false));
  EXPECT_EQ(h.sent.size(), 3u) << "reading the state sends nothing";

  // Nothing to go forward to: no step, the state is sent all the same.
  EXPECT_EQ(command("webview_go_forward", label), "null");
  ASSERT_EQ(h.sent.size(), 4u);
  EXPECT_EQ(h.sent[3], sent_state("/b", "Page B", true, false));

  // Without a scheme the text counts as a relative URL and is rejected. The count staying at four
  // shows that a rejected navigation sends no state.
  EXPECT_EQ(command("webview_navigate", {{"webviewLabel", "browser-1"}, {"url", "127.0.0.1/c"}}),
            "rejected: Navigate: relative URL without a base: 127.0.0.1/c");
  EXPECT_EQ(h.sent.size(), 4u);
  ASSERT_TRUE(child->close());
}

TEST_F(ChildWebViewTest, TitleIsTheHostAndEvalChangesThePage) {
  auto child = open_child("browser-2", "/a");
  ASSERT_TRUE(wait_for_title(*child, "Page A"));
  const Json label = {{"webviewLabel", "browser-2"}};
  // This command gives the host of the page's URL without the port, not the document title, which
  // is "Page A" at this point.
  EXPECT_EQ(command("webview_get_title", label), R"("127.0.0.1")");
  EXPECT_EQ(command("webview_get_url", label), Json(h.server.url("/a")).dump());

  EXPECT_EQ(command("webview_eval", {{"webviewLabel", "browser-2"}, {"script", "document.title = 'Changed'"}}), "null");
  // The eval reply does not say that the script's effect is visible yet, so the state is polled.
  // Each poll runs a whole command, which pumps events inside this outer pump.
  ASSERT_TRUE(pump_events_until(
      [&] {
        return command("webview_get_navigation_state", label) == state("/a", "Changed", false, false, "browser-2");
      },
      kLimit));
  // A script that throws still gives "null": the command does not report how the script ended.
  EXPECT_EQ(command("webview_eval", {{"webviewLabel", "browser-2"}, {"script", "throw new Error('x')"}}), "null");

  // The web engine has no per-profile colour scheme: said so, never a false success.
  EXPECT_EQ(command("webview_set_preferred_color_scheme", {{"webviewLabel", "browser-2"}, {"colorScheme", "dark"}}),
            "rejected: SetPreferredColorScheme: not supported by this web engine");
  EXPECT_EQ(command("webview_disable_autofill", label), "null");
  ASSERT_TRUE(child->close());
  EXPECT_EQ(command("webview_get_url", label), "rejected: Webview 'browser-2' not found");
}

TEST_F(ChildWebViewTest, SetBoundsPlacesTheWidget) {
  auto child = open_child("browser-3", "/c");
  QWebEngineView* widget = qt(*child).widget();
  EXPECT_EQ(widget->geometry(), QRect(10, 20, 400, 300));
  EXPECT_EQ(widget->window()->windowTitle(), "main") << "a child widget of its window";
  // Fractions are rounded to the nearest pixel, with halves going up: 30.4 becomes 30 and 40.5
  // becomes 41. Truncation would give 40 for y, which the geometry check below would catch.
  EXPECT_EQ(command("webview_set_bounds",
                    {{"webviewLabel", "browser-3"}, {"x", 30.4}, {"y", 40.5}, {"width", 200}, {"height", 100}}),
            "null");
  EXPECT_EQ(widget->geometry(), QRect(30, 41, 200, 100));
  ASSERT_TRUE(child->close());
}

TEST_F(ChildWebViewTest, ChildPagesStayOutsideTheApplication) {
  auto child = open_child("browser-4", "/a");
  ASSERT_TRUE(wait_for_title(*child, "Page A"));
  EXPECT_EQ(eval(*child, "typeof window.__ORVEL__"), "undefined");
  EXPECT_EQ(eval(*child, "typeof window.chrome.webview.postMessage"), "function") << "only the page messages";
  // Written by page A's own script, so reading it back shows that storage works in the child's
  // profile.
  EXPECT_EQ(eval(*child, "localStorage.getItem('visited')"), "a");
  EXPECT_TRUE(std::filesystem::exists(h.data.root() / "EBWebView" / "Browser"))
      << "the browser profile keeps its own storage";

  // The application's scheme does not load in a child view.
  EXPECT_EQ(command("webview_navigate", {{"webviewLabel", "browser-4"}, {"url", "tovanta://localhost/test.html"}}),
            "null");
  // The navigate command replied "null" although the page does not load, so the outcome is read
  // from the page once loading has stopped.
  ASSERT_TRUE(wait_until_loaded(*child));
  EXPECT_EQ(eval(*child, "typeof window.appPage"), "undefined");
  EXPECT_NE(child->document_title(), "app page");

  // A click on a link of an unknown scheme reaches no URL handler of the desktop.
  ASSERT_TRUE(child->navigate(h.server.url("/link")));
  ASSERT_TRUE(wait_for_title(*child, "Link"));
  // Clicked like a user would (a script's click is no user gesture); until the page is laid out, clicks miss.
  auto click = [&] {
    // Input goes to the focus proxy, the inner widget of QWebEngineView, not to the view itself.
    // While there is none the click is skipped, and the polling below tries again.
    QWidget* target = qt(*child).widget()->focusProxy();
    if (target == nullptr) return;
    const QPointF at(50, 50);
    QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // The last button argument is the set still held after the event: left for the press, none for
    // the release.
    QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QCoreApplication::sendEvent(target, &release);
  };
  // The title is checked before clicking, so clicking stops once the link's onclick has run. That
  // title change also proves that the later check of the handler is not passing just because every
  // click missed.
  ASSERT_TRUE(pump_events_until(
      [&] {
        if (child->document_title() == "clicked") return true;
        click();
        return false;
      },
      kLimit))
      << "the click reached the link";
  // Whatever the engine does with the link has happened once the next page has loaded. The link's own refused
  // navigation may still cancel a load that starts at the same moment, so the load is asked for again.
  bool loaded = false;
  // Twenty attempts of three seconds add up to the same minute as kLimit.
  for (int attempt = 0; attempt < 20 && !loaded; ++attempt) {
    ASSERT_TRUE(child->navigate(h.server.url("/c")));
    loaded = pump_events_until([&] { return child->document_title() == "Page C"; }, 3s);
  }
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(h.scheme_handler.opened.empty());
  ASSERT_TRUE(child->close());
}

TEST_F(ChildWebViewTest, UnpairedSurrogateInATitleBecomesAReplacementCharacter) {
  auto child = open_child("browser-5", "/surrogate");
  // Waiting only for the leading "a" keeps a wrong replacement from looking like a timeout; the
  // comparison below then shows the full title.
  ASSERT_TRUE(pump_events_until([&] { return child->document_title().value_or("").starts_with("a"); }, kLimit));
  // EF BF BD is U+FFFD in UTF-8. The literal is split because a hex escape takes in all hex digits
  // that follow, and the "b" would be read as part of \xBD.
  EXPECT_EQ(child->document_title(),
            "a\xEF\xBF\xBD"
            "b");
  ASSERT_TRUE(child->close());
}

TEST_F(ChildWebViewTest, MovedIntoAnotherWindowThePageKeepsItsHistory) {
  auto child = open_child("browser-6", "/a");
  ASSERT_TRUE(wait_for_title(*child, "Page A"));
  ASSERT_TRUE(child->navigate(h.server.url("/b")));
  ASSERT_TRUE(wait_for_title(*child, "Page B"));

  auto other = window("other");
  // Waits until the new window's own page has a URL, since webview_get_url is asked for it further
  // down.
  ASSERT_TRUE(pump_events_until([&] { return !other->webview().url().empty(); }, kLimit));
  ASSERT_TRUE(child->move_to_window("other"));
  EXPECT_EQ(child->window_label(), "other");
  EXPECT_EQ(qt(*child).widget()->window()->windowTitle(), "other");
  EXPECT_EQ(command("webview_get_navigation_state", {{"webviewLabel", "browser-6"}}),
            state("/b", "Page B", true, false, "browser-6"));
  // Going back after the move shows that the history itself came along, not just the flags in the
  // state.
  EXPECT_EQ(command("webview_go_back", {{"webviewLabel", "browser-6"}}), "null");
  ASSERT_TRUE(wait_for_title(*child, "Page A"));
  EXPECT_EQ(child->move_to_window("nowhere").error(), "window not found: nowhere");

  // The window's own page is found under the window's label; its child goes when it closes.
  EXPECT_EQ(command("webview_get_url", {{"webviewLabel", "other"}}), R"("tovanta://localhost/test.html")");
  other->destroy();
  // The condition is never true, so this simply runs the event loop for 200 ms to let the
  // destruction finish. The child is not closed by the test, because its disappearance with the
  // window is what is being checked.
  pump_events_until([] { return false; }, 200ms);
  EXPECT_EQ(h.app().child_webview("browser-6"), nullptr);
  EXPECT_EQ(command("webview_get_url", {{"webviewLabel", "browser-6"}}), "rejected: Webview 'browser-6' not found");
}

TEST_F(ChildWebViewTest, CreationRefusesTakenLabelsAndMissingWindows) {
  // The window's own web view already holds the label "main", so a child asking for it is refused.
  // The next two cases use a free label, which leaves the missing window and then the bad URL as
  // the sole cause of the error.
  window("main");
  EXPECT_EQ(h.app().create_child_webview("main", {"main", h.server.url("/a"), 0, 0, 10, 10}).error(),
            "a webview with label `main` already exists");
  EXPECT_EQ(h.app().create_child_webview("nowhere", {"browser-7", h.server.url("/a"), 0, 0, 10, 10}).error(),
            "window not found: nowhere");
  EXPECT_EQ(h.app().create_child_webview("main", {"browser-7", "no url", 0, 0, 10, 10}).error(), "invalid url: no url");
}

}  // namespace
}  // namespace tovanta::testing

// Order matters here: gtest strips its own flags from the arguments first, and the web view
// runtime is configured before the harness creates the shell. The harness is a local variable, so
// it is torn down when main returns, after the global pointer has been cleared.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto environment = tovanta::platform::make_process_environment();
  tovanta::platform::qt::configure_webview_runtime(*environment, geteuid() == 0,
                                                   tovanta::platform::qt::gpu_render_node_available());
  tovanta::testing::Harness harness(argc, argv);
  tovanta::testing::harness = &harness;
  const int result = RUN_ALL_TESTS();
  tovanta::testing::harness = nullptr;
  return result;
}
