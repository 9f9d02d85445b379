// The Qt shell with real windows and pages under Xvfb: one shell for the whole binary, driven from the main thread
// by letting its event loop run until what a test waits for has happened.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/async/runtime.h"
#include "fakes/capture_sink.h"
#include "fakes/loopback_http_server.h"
#include "ipc/command_registry.h"
#include "ipc/dispatcher.h"
#include "ipc/managed_state.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/qt/page_eval.h"
#include "platform/linux/qt/page_framework.h"
#include "platform/linux/qt/qt_shell.h"
#include "platform/linux/qt/webview_runtime.h"
#include "platform/linux/system_clock.h"
#include "platform/ui_thread.h"

namespace tovanta::testing {
namespace {

using namespace std::chrono_literals;
using platform::qt::pump_events_until;

constexpr auto kLimit = 60s;  // generous: the first page of a fresh web engine takes a few seconds on a busy machine
constexpr std::string_view kPolicy = "default-src 'self' 'unsafe-inline'; connect-src 'self';";

// The application's test page: runs what the test asks through window.run() and reports every outcome as the
// event "test:result"; answers every "test:ping" to its window or to everyone with a "test:pong" to everyone.
constexpr std::string_view kAppPage = R"html(<!doctype html>
<html><head><title>shell test</title></head><body><script>
const api = window.__ORVEL__;
window.received = [];
const report = (tag, outcome) => api.event.emit('test:result', { tag, outcome });
const plain = (value) => value instanceof ArrayBuffer ? { bytes: Array.from(new Uint8Array(value)) } : value;
window.run = (tag, work) => {
  Promise.resolve().then(work).then((value) => report(tag, { ok: true, value: plain(value) }),
                                    (error) => report(tag, { ok: false, error: String(error) }));
  return true;
};
if (api) {
  api.window.getCurrentWindow().listen('test:ping', (e) => {
    window.received.push(e.payload.n);
    api.event.emit('test:pong', { label: api.window.getCurrent().label, n: e.payload.n });
  });
}
</script></body></html>)html";

constexpr std::string_view kForeignPage = R"html(<!doctype html>
<html><head><title>foreign</title></head><body>a page of another origin</body></html>)html";

struct Harness {
  LoopbackHttpServer foreign{[](const ReceivedRequest&) {
    return LoopbackHttpServer::response(200, "OK", kForeignPage, {{"Content-Type", "text/html; charset=utf-8"}});
  }};
  std::unique_ptr<platform::Clock> clock = platform::make_system_clock();
  async::Runtime runtime{*clock, {.worker_threads = 2, .blocking_threads = 1}};
  ipc::ManagedStates states;
  std::unique_ptr<platform::qt::QtShell> shell;
  std::shared_ptr<framework::FrameworkRouter> framework;  // the pages' events and window calls
  std::optional<ipc::Dispatcher> dispatcher;
  std::atomic<int> echo_runs{0};
  std::map<std::string, Json> results;    // "test:result" by tag
  std::vector<Json> pongs;                // "test:pong" payloads in arrival order
  std::vector<std::string> pong_sources;  // the window that emitted each pong
  std::mutex held_mutex;
  std::condition_variable held_changed;
  int held_calls = 0;
  int held_released = 0;

  // Requests for the page of the configured hidden window "held".
  std::shared_ptr<std::atomic<int>> held_page_requests = std::make_shared<std::atomic<int>>(0);

  Harness(int& argc, char** argv) {
    platform::qt::ShellOptions options;
    options.assets = [requests = held_page_requests](std::string_view path) -> Result<config::AssetResponse> {
      if (path == "/held.html") ++*requests;
      if (path == "/test.html" || path == "/held.html") {
        return config::AssetResponse{std::string(path), "text/html", std::string(kAppPage), std::string(kPolicy)};
      }
      return fail("no test asset " + std::string(path));
    };
    config::WindowDefinition held;
    held.label = "held";
    held.page = "held.html";
    held.size = {200, 100};
    held.visible = false;
    options.windows = {held};
    auto created = platform::qt::QtShell::create(std::move(options), argc, argv);
    if (!created) throw std::runtime_error(created.error());
    shell = std::move(*created);

    ipc::CommandRegistry commands;
    commands.add_sync("ft_decrypt_chunk_raw",
                      ipc::params(ipc::raw_body("ft_decrypt_chunk_raw"), ipc::text_header("x-hv-iv-hex"),
                                  ipc::text_header("x-hv-key-hex")),
                      [this](ipc::Bytes body, std::string, std::string) -> Result<ipc::Bytes> {
                        ++echo_runs;
                        return body;
                      });
    commands.add_sync(
        "screenshare_libdatachannel_runtime_send_binary_raw",
        ipc::params(ipc::raw_body("send_binary_raw"), ipc::percent_header("x-hv-peer-id"),
                    ipc::text_header("x-hv-lane"), ipc::decimal_header("x-hv-generation")),
        [this](ipc::Bytes body, std::string peer, std::string lane, std::uint64_t generation) -> Result<OrderedJson> {
          ++echo_runs;
          return OrderedJson{{"bytes", body}, {"peer", peer}, {"lane", lane}, {"generation", generation}};
        });
    // Byte arrays both ways: the argument as the page sent it, and the reply holding it as one binary value.
    commands.add_sync("ft_encrypt_chunk", ipc::params(ipc::arg<ipc::Bytes>("data"), ipc::arg<std::string>("keyHex")),
                      [this](ipc::Bytes data, std::string key) -> Result<OrderedJson> {
                        ++echo_runs;
                        return OrderedJson{{"iv", key}, {"encrypted_data", OrderedJson::binary(std::move(data))}};
                      });
    commands.add_sync("get_current_dir", [this](ipc::CommandContext& context) -> Result<OrderedJson> {
      ++echo_runs;
      return OrderedJson{{"origin", context.caller().origin}, {"window", context.caller().window_label}};
    });
    // A reply that holds a byte that is not UTF-8.
    commands.add_sync("get_arch", []() -> Result<std::string> { return std::string("x86\xFF"); });
    // Runs on a worker and reaches the window through the UI thread.
    commands.add_async("window_set_title",
                       ipc::params(ipc::optional_arg<std::string>("label"), ipc::arg<std::string>("title")),
                       [](ipc::CommandContext& context, std::optional<std::string> label,
                          std::string title) -> async::Task<Result<std::string>> {
                         auto& app = context.app;
                         auto done = co_await platform::run_on_ui(app, [&app, &label, &title] {
                           auto window = app.window(label.value_or("main"));
                           if (!window) return std::string("no window");
                           window->set_title(title);
                           return window->title();
                         });
                         if (!done) co_return fail(done.error());
                         co_return *done;
                       });
    // Answers only once the test releases it: a call still open while its page moves on.
    commands.add_async("device_status_get_battery", [this](ipc::CommandContext&) -> async::Task<Result<std::string>> {
      co_return co_await runtime.run_blocking([this]() -> Result<std::string> {
        std::unique_lock lock(held_mutex);
        const int call = ++held_calls;
        held_changed.notify_all();
        held_changed.wait(lock, [&] { return held_released >= call; });
        return std::string("released");
      });
    });
    auto created_dispatcher =
        ipc::Dispatcher::create(commands, {runtime, shell->app(), states, {std::string("tovanta://localhost")}});
    if (!created_dispatcher) throw std::runtime_error(created_dispatcher.error());
    dispatcher.emplace(std::move(*created_dispatcher));
    shell->set_ipc_handler([this](ipc::IpcRequest request) { return dispatcher->invoke(std::move(request)); });
    framework = install_page_framework(*shell);

    auto& app = shell->app();
    app.listen("test:result",
               [this](const platform::AppEvent& e) { results[e.payload.value("tag", "")] = e.payload["outcome"]; });
    app.listen("test:pong", [this](const platform::AppEvent& e) {
      pongs.push_back(e.payload);
      pong_sources.push_back(e.source);
    });
  }

  ~Harness() {
    {
      std::lock_guard lock(held_mutex);
      held_released = held_calls;
    }
    held_changed.notify_all();
    runtime.shutdown();
  }

  int held() {
    std::lock_guard lock(held_mutex);
    return held_calls;
  }
  void release_held() {
    {
      std::lock_guard lock(held_mutex);
      ++held_released;
    }
    held_changed.notify_all();
  }

  platform::AppHandle& app() { return shell->app(); }

  std::shared_ptr<platform::Window> open(const std::string& label, const std::string& page) {
    config::WindowDefinition definition;
    definition.label = label;
    definition.page = page;
    definition.title = label;
    definition.size = {400, 300};
    auto created = app().create_window(definition);
    if (!created) throw std::runtime_error(created.error());
    return *created;
  }

  // The value of a script in the window's page, once the page can answer it.
  Json eval(platform::Window& window, const std::string& script, std::chrono::milliseconds limit = kLimit) {
    return eval_in_page(window.webview(), script, limit);
  }

  // Waits until the page's script API is there and its bridge has answered a call (so that its event listeners are
  // connected too: events sent to a page before that are lost, as for any page that has not yet listened).
  bool wait_until_ready(platform::Window& window) {
    if (!pump_events_until([&] { return eval(window, "!!(window.__ORVEL__ && window.run)") == Json(true); }, kLimit)) {
      return false;
    }
    return run(window, "ready", "__ORVEL__.core.invoke('greet', { name: 'x' })").value("ok", false);
  }

  // Runs `work` (a JS expression giving a promise or value) in the page and returns its reported outcome.
  Json run(platform::Window& window, const std::string& tag, const std::string& work,
           std::chrono::milliseconds limit = kLimit) {
    results.erase(tag);
    eval(window, "window.run(" + Json(tag).dump() + ", () => " + work + ")", limit);
    if (!pump_events_until([&] { return results.contains(tag); }, limit)) return "no outcome";
    return results[tag];
  }
};

Harness* harness = nullptr;

class ShellTest : public ::testing::Test {
 protected:
  Harness& h = *harness;

  std::shared_ptr<platform::Window> main_window() {
    if (auto existing = h.app().window("main")) return existing;
    auto created = h.open("main", "test.html");
    EXPECT_TRUE(h.wait_until_ready(*created));
    return created;
  }
};

Json ok(Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; }
Json rejected(std::string error) { return Json{{"ok", false}, {"error", std::move(error)}}; }

TEST_F(ShellTest, GreetAnswersThroughTheBridge) {
  auto window = main_window();
  EXPECT_EQ(h.run(*window, "greet", "__ORVEL__.core.invoke('greet', { name: 'Ada' })"),
            ok("Hello, Ada! Welcome to Tovanta Orvel!"));
  EXPECT_EQ(h.run(*window, "greet-missing", "__ORVEL__.core.invoke('greet', {})"),
            rejected("invalid args `name` for command `greet`: command greet missing required key name"));
}

TEST_F(ShellTest, UnknownCommandIsNotFound) {
  auto window = main_window();
  EXPECT_EQ(h.run(*window, "nope", "__ORVEL__.core.invoke('nope', {})"), rejected("Command nope not found"));
}

TEST_F(ShellTest, DispatcherSeesThePagesRealOrigin) {
  auto window = main_window();
  EXPECT_EQ(h.run(*window, "caller", "__ORVEL__.core.invoke('get_current_dir')"),
            ok(Json{{"origin", "tovanta://localhost"}, {"window", "main"}}));
}

TEST_F(ShellTest, RawBodyCallsCarryBytesAndHeaders) {
  auto window = main_window();
  const auto echoed = h.run(*window, "raw-json",
                            "__ORVEL__.core.invoke('screenshare_libdatachannel_runtime_send_binary_raw', "
                            "new Uint8Array([0, 1, 127, 128, 255]), { headers: { 'X-HV-Peer-Id': "
                            "encodeURIComponent('peer 7/ü'), 'x-hv-lane': 'thumb', 'x-hv-generation': '+7' } })");
  EXPECT_EQ(echoed,
            ok(Json{{"bytes", {0, 1, 127, 128, 255}}, {"peer", "peer 7/ü"}, {"lane", "thumb"}, {"generation", 7}}));

  // A reply of raw bytes reaches the page as an ArrayBuffer; a slice of a larger buffer sends only its bytes.
  EXPECT_EQ(h.run(*window, "raw-bytes",
                  "__ORVEL__.core.invoke('ft_decrypt_chunk_raw', new Uint8Array([9, 8, 7, 6, 5]).subarray(1, 4), "
                  "{ headers: { 'x-hv-iv-hex': '00', 'x-hv-key-hex': '11' } })"),
            ok(Json{{"bytes", {8, 7, 6}}}));
  EXPECT_EQ(h.run(*window, "raw-missing-header",
                  "__ORVEL__.core.invoke('ft_decrypt_chunk_raw', new ArrayBuffer(2), { headers: {} })"),
            rejected("missing x-hv-iv-hex header"));
  EXPECT_EQ(h.run(*window, "raw-as-json", "__ORVEL__.core.invoke('ft_decrypt_chunk_raw', { a: 1 })"),
            rejected("ft_decrypt_chunk_raw expects a raw binary body"));
}

// A Uint8Array argument crosses as Base64 and the command reads it as the array of byte values; a byte array in a
// reply comes back as a Uint8Array in its place. A number list still works, and a malformed one is refused with the
// argument texts.
TEST_F(ShellTest, ByteArraysCrossTheBridgeBothWays) {
  auto window = main_window();
  const std::string as_values =
      ".then((r) => [r.iv, r.encrypted_data instanceof Uint8Array, Array.from(r.encrypted_data)])";
  Json every = Json::array();
  for (int i = 0; i < 256; ++i) every.push_back(i);
  EXPECT_EQ(h.run(*window, "bytes-typed",
                  "__ORVEL__.core.invoke('ft_encrypt_chunk', { keyHex: 'k', data: Uint8Array.from({ length: 256 }, "
                  "(_, i) => i) })" +
                      as_values),
            ok(Json::array({"k", true, every})));
  EXPECT_EQ(h.run(*window, "bytes-buffer",
                  "__ORVEL__.core.invoke('ft_encrypt_chunk', { keyHex: 'k', data: new ArrayBuffer(0) })" + as_values),
            ok(Json::array({"k", true, Json::array()})));
  EXPECT_EQ(h.run(*window, "bytes-list",
                  "__ORVEL__.core.invoke('ft_encrypt_chunk', { keyHex: 'k', data: [0, 255] })" + as_values),
            ok(Json::array({"k", true, {0, 255}})));
  EXPECT_EQ(h.run(*window, "bytes-bad-list", "__ORVEL__.core.invoke('ft_encrypt_chunk', { keyHex: 'k', data: [256] })"),
            rejected("invalid args `data` for command `ft_encrypt_chunk`: invalid value: integer `256`, expected u8"));
  EXPECT_EQ(h.run(*window, "bytes-chunk",
                  "__ORVEL__.core.invoke('ft_encrypt_chunk', { keyHex: 'k', data: new Uint8Array(16385).fill(7) })"
                  ".then((r) => [r.encrypted_data.length, r.encrypted_data[16384]])"),
            ok(Json::array({16385, 7})));
}

TEST_F(ShellTest, AsyncCommandReachesTheWindowThroughTheUiThread) {
  auto window = main_window();
  EXPECT_EQ(h.run(*window, "title", "__ORVEL__.core.invoke('window_set_title', { title: 'Lesson 3' })"),
            ok("Lesson 3"));
  EXPECT_EQ(window->title(), "Lesson 3");
}

TEST_F(ShellTest, EventsReachTheirWindowsOnly) {
  auto main = main_window();
  auto other = h.open("other", "test.html");
  ASSERT_TRUE(h.wait_until_ready(*other));
  h.pongs.clear();
  h.pong_sources.clear();

  h.app().emit_to("other", "test:ping", Json{{"n", 1}});
  h.app().emit_to("main", "test:ping", Json{{"n", 2}});
  h.app().emit_to("nobody", "test:ping", Json{{"n", 5}});
  // From a worker thread, to everyone: arrives after the targeted ones in each page.
  h.runtime.spawn([](platform::AppHandle& app) -> async::Task<> {
    app.emit("test:ping", Json{{"n", 3}});
    co_return;
  }(h.app()));
  ASSERT_TRUE(pump_events_until([&] { return h.pongs.size() >= 4; }, kLimit));
  EXPECT_EQ(h.eval(*main, "window.received"), Json({2, 3}));
  EXPECT_EQ(h.eval(*other, "window.received"), Json({1, 3}));

  // A page emits to one other window: only that page hears it, the native listeners do not.
  std::size_t before = h.pongs.size();
  EXPECT_EQ(h.run(*main, "emit-to", "__ORVEL__.event.emitTo('other', 'test:ping', { n: 4 })"), Json({{"ok", true}}));
  ASSERT_TRUE(pump_events_until([&] { return h.pongs.size() > before; }, kLimit));
  EXPECT_EQ(h.pongs.back(), Json({{"label", "other"}, {"n", 4}}));
  EXPECT_EQ(h.pong_sources.back(), "other");
  EXPECT_EQ(h.eval(*main, "window.received"), Json({2, 3}));

  EXPECT_EQ(h.run(*main, "bad-name", "__ORVEL__.event.emit('no spaces', 1)"),
            rejected("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  other->destroy();
  EXPECT_EQ(h.app().window("other"), nullptr);
}

// What a careless or hostile page sends is refused with a text naming the limit, and the shell answers on.
TEST_F(ShellTest, OutsizedDeepAndBrokenInputIsRefusedAndTheShellStaysUp) {
  auto window = main_window();
  // The page serialises the 65 MiB text before the transport carries it: on a busy machine that takes minutes.
  EXPECT_EQ(h.run(*window, "huge", "__ORVEL__.core.invoke('greet', { name: 'a'.repeat(65 * 1024 * 1024) })", 240s),
            rejected("invalid IPC arguments: argument text larger than 64 MiB"));
  EXPECT_EQ(h.run(*window, "deep",
                  "__ORVEL__.core.invoke('greet', { name: Array.from({ length: 299 }).reduce((v) => [v], []) })"),
            rejected("invalid IPC arguments: nesting deeper than 256 levels"));
  // A text cut inside an emoji keeps its call: the lone half reads as U+FFFD.
  EXPECT_EQ(h.run(*window, "cut", "__ORVEL__.core.invoke('greet', { name: 'hi \\ud83d' })"),
            ok("Hello, hi \xEF\xBF\xBD! Welcome to Tovanta Orvel!"));

  // A reply and an event that hold a byte that is not UTF-8 reach the page as JSON, the byte as U+FFFD.
  EXPECT_EQ(h.run(*window, "bad-reply", "__ORVEL__.core.invoke('get_arch')"), ok("x86\xEF\xBF\xBD"));
  h.pongs.clear();
  h.app().emit_to("main", "test:ping", Json{{"n", "\xFF"}});
  ASSERT_TRUE(pump_events_until([&] { return !h.pongs.empty(); }, kLimit));
  EXPECT_EQ(h.pongs.back(), Json({{"label", "main"}, {"n", "\xEF\xBF\xBD"}}));

  EXPECT_EQ(h.run(*window, "still-up", "__ORVEL__.core.invoke('greet', { name: 'Ada' })"),
            ok("Hello, Ada! Welcome to Tovanta Orvel!"));
}

TEST_F(ShellTest, AJobThatThrowsOnTheUiThreadLeavesTheLoopRunning) {
  bool later_ran = false;
  h.app().post_to_ui([] { throw std::runtime_error("boom"); });
  h.app().post_to_ui([&later_ran] { later_ran = true; });
  EXPECT_TRUE(pump_events_until([&] { return later_ran; }, kLimit));
}

TEST_F(ShellTest, PagesCarryTheContentSecurityPolicy) {
  auto window = main_window();
  EXPECT_EQ(h.eval(*window,
                   "document.head.firstElementChild.getAttribute('http-equiv') + ' ' + "
                   "document.head.firstElementChild.content"),
            Json("Content-Security-Policy " + std::string(kPolicy)));
  // connect-src 'self' refuses a connection to anywhere else.
  EXPECT_EQ(h.run(*window, "csp",
                  "new Promise((resolve) => { document.addEventListener('securitypolicyviolation', "
                  "(e) => resolve(e.effectiveDirective + ' ' + e.blockedURI), { once: true }); "
                  "const xhr = new XMLHttpRequest(); xhr.open('GET', " +
                      Json(h.foreign.url("") + "/x").dump() + "); xhr.send(); })"),
            ok("connect-src " + h.foreign.url("") + "/x"));
}

// Calls the bridge by hand over the raw transport, if there is one, and marks the outcome in the title.
constexpr std::string_view kRawTransportCall = R"js((() => {
  const transport = window.qt && window.qt.webChannelTransport;
  if (!transport) { document.title = 'no transport'; return true; }
  transport.onmessage = (message) => {
    const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
    if (data.id === 1) {
      const invoke = data.data.bridge.methods.find((m) => m[0] === 'invoke')[1];
      transport.send(JSON.stringify({ type: 6, object: 'bridge', method: invoke, args: [1, 'get_current_dir', '{}'], id: 2 }));
    } else if (data.id === 2) {
      document.title = 'called';
    }
  };
  transport.send(JSON.stringify({ type: 3, id: 1 }));
  return true;
})())js";

TEST_F(ShellTest, ForeignOriginPagesHaveNoBridge) {
  const std::string foreign_url = h.foreign.url("") + "/foreign.html";
  const std::string probe = "location.href === " + Json(foreign_url).dump() +
                            " && document.readyState === 'complete' ? typeof window.__ORVEL__ : null";
  const std::string transport = "typeof window.qt === 'undefined' ? 'none' : typeof window.qt.webChannelTransport";

  // A window that opens a page of another origin gets neither the script API nor the transport.
  auto foreign = h.open("foreign", foreign_url);
  Json seen;
  ASSERT_TRUE(pump_events_until([&] { return (seen = h.eval(*foreign, probe)).is_string(); }, kLimit));
  EXPECT_EQ(seen, "undefined");
  EXPECT_EQ(h.eval(*foreign, transport), "none");
  foreign->destroy();

  // An application window that navigates away: no script API, and a call by hand over what is left of the
  // transport is refused before any command runs; nor do events reach the page.
  auto wanderer = h.open("wanderer", "test.html");
  ASSERT_TRUE(h.wait_until_ready(*wanderer));
  const int runs = h.echo_runs;
  wanderer->webview().navigate(foreign_url);
  ASSERT_TRUE(pump_events_until([&] { return (seen = h.eval(*wanderer, probe)).is_string(); }, kLimit));
  EXPECT_EQ(seen, "undefined");
  h.eval(*wanderer, std::string(kRawTransportCall));
  ASSERT_TRUE(pump_events_until([&] { return h.eval(*wanderer, "document.title") != Json("foreign"); }, kLimit));
  EXPECT_EQ(h.echo_runs, runs);

  // Back home, the bridge serves the page again with its true origin.
  wanderer->webview().navigate("tovanta://localhost/test.html");
  ASSERT_TRUE(h.wait_until_ready(*wanderer));
  EXPECT_EQ(h.run(*wanderer, "back-home", "__ORVEL__.core.invoke('get_current_dir')"),
            ok(Json{{"origin", "tovanta://localhost"}, {"window", "wanderer"}}));
  wanderer->destroy();
}

// A page cannot take its application window to another site: links and scripts that try are refused, nothing is
// fetched, and the page keeps its bridge.
TEST_F(ShellTest, ApplicationWindowsStayOnTheApplicationsOrigin) {
  fakes::ScopedCapture logs;
  auto window = h.open("stayer", "test.html");
  ASSERT_TRUE(h.wait_until_ready(*window));
  const auto fetched = h.foreign.requests().size();
  const std::string away = Json(h.foreign.url("") + "/away.html").dump();
  auto refusals = [&] {
    int count = 0;
    for (const auto& record : logs.sink().records()) {
      if (record.message.find("stayer: navigation to " + h.foreign.url("") + "/away.html refused") != std::string::npos)
        ++count;
    }
    return count;
  };
  h.eval(*window, "(() => { const a = document.createElement('a'); a.href = " + away +
                      "; document.body.append(a); a.click(); return true; })()");
  ASSERT_TRUE(pump_events_until([&] { return refusals() >= 1; }, kLimit));
  h.eval(*window, "location.href = " + away + "; true");
  ASSERT_TRUE(pump_events_until([&] { return refusals() >= 2; }, kLimit));
  EXPECT_EQ(h.foreign.requests().size(), fetched);
  EXPECT_EQ(window->webview().url(), "tovanta://localhost/test.html");
  EXPECT_EQ(h.run(*window, "stayed", "__ORVEL__.core.invoke('get_current_dir')"),
            ok(Json{{"origin", "tovanta://localhost"}, {"window", "stayer"}}));
  window->destroy();
}

// A reply to a call, or an event, that the page's previous document was owed never reaches the next document: not
// a local http page the window was sent to, nor the application page again (whose call ids start anew). A
// navigation inside the document (history.pushState) keeps what it is owed.
TEST_F(ShellTest, RepliesAndEventsOfADocumentThatIsGoneAreDropped) {
  fakes::ScopedCapture logs;
  auto window = h.open("leaver", "test.html");
  ASSERT_TRUE(h.wait_until_ready(*window));

  int held = h.held();
  h.eval(*window, "window.run('kept', () => __ORVEL__.core.invoke('device_status_get_battery'))");
  ASSERT_TRUE(pump_events_until([&] { return h.held() == held + 1; }, kLimit));
  h.eval(*window, "history.pushState({}, '', '#elsewhere'); true");
  h.release_held();
  ASSERT_TRUE(pump_events_until([&] { return h.results.contains("kept"); }, kLimit));
  EXPECT_EQ(h.results["kept"], ok("released"));

  // A call is open when the shell sends the window to a local http page.
  held = h.held();
  h.eval(*window, "window.run('lost', () => __ORVEL__.core.invoke('device_status_get_battery'))");
  ASSERT_TRUE(pump_events_until([&] { return h.held() == held + 1; }, kLimit));
  const std::string foreign_url = h.foreign.url("") + "/foreign.html";
  window->webview().navigate(foreign_url);
  const std::string loaded = "location.href === " + Json(foreign_url).dump() + " && document.readyState === 'complete'";
  ASSERT_TRUE(pump_events_until([&] { return h.eval(*window, loaded) == Json(true); }, kLimit));
  // Whatever the bridge still sends to the window is recorded by the page.
  h.eval(*window,
         "window.seen = []; if (window.qt && window.qt.webChannelTransport) "
         "window.qt.webChannelTransport.onmessage = (m) => window.seen.push(String(m.data)); true");
  h.app().emit("test:ping", Json{{"n", 1}});
  h.release_held();
  ASSERT_TRUE(pump_events_until([&] { return logs.sink().contains("dropped: its document is gone"); }, kLimit));
  h.app().emit("test:ping", Json{{"n", 2}});
  EXPECT_EQ(h.eval(*window, "window.seen.length"), Json(0));
  EXPECT_FALSE(h.results.contains("lost"));

  // Back on the application's page, a call held over a reload: the new document's own calls are answered, the old
  // one's reply is not.
  window->webview().navigate("tovanta://localhost/test.html");
  ASSERT_TRUE(h.wait_until_ready(*window));
  held = h.held();
  h.eval(*window, "window.run('before-reload', () => __ORVEL__.core.invoke('device_status_get_battery'))");
  ASSERT_TRUE(pump_events_until([&] { return h.held() == held + 1; }, kLimit));
  h.eval(*window, "window.oldDocument = true");
  window->webview().reload();
  ASSERT_TRUE(pump_events_until(
      [&] { return h.eval(*window, "!window.oldDocument && document.readyState === 'complete'") == Json(true); },
      kLimit));
  ASSERT_TRUE(h.wait_until_ready(*window));
  h.release_held();
  ASSERT_TRUE(pump_events_until(
      [&] {
        int dropped = 0;
        for (const auto& record : logs.sink().records())
          if (record.message.find("dropped: its document is gone") != std::string::npos) ++dropped;
        return dropped == 2;
      },
      kLimit));
  EXPECT_FALSE(h.results.contains("before-reload"));
  EXPECT_EQ(h.run(*window, "after-reload", "__ORVEL__.core.invoke('get_current_dir')"),
            ok(Json{{"origin", "tovanta://localhost"}, {"window", "leaver"}}));
  window->destroy();
}

// A hidden configured window exists from the start but loads its page only when the shell is told (or shown).
TEST_F(ShellTest, HiddenConfiguredWindowsLoadTheirPageWhenAsked) {
  ASSERT_TRUE(h.shell->create_configured_windows());
  auto held = h.app().window("held");
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->webview().url().ends_with("/held.html"));
  EXPECT_FALSE(pump_events_until([&] { return *h.held_page_requests > 0; }, std::chrono::milliseconds(500)));
  h.shell->load_deferred_pages();
  ASSERT_TRUE(h.wait_until_ready(*held));
  h.shell->load_deferred_pages();  // once loaded, nothing more happens
  EXPECT_FALSE(pump_events_until([&] { return *h.held_page_requests > 1; }, std::chrono::milliseconds(300)));
  EXPECT_EQ(*h.held_page_requests, 1);
  EXPECT_FALSE(held->is_visible());
}

TEST_F(ShellTest, WindowsAreFoundByLabelAndLabelsAreUnique) {
  auto window = main_window();
  EXPECT_EQ(h.app().window("main"), window);
  config::WindowDefinition duplicate;
  duplicate.label = "main";
  duplicate.page = "test.html";
  auto again = h.app().create_window(duplicate);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "a window with label `main` already exists");

  window->hide();
  EXPECT_FALSE(window->is_visible());
  window->show();
  EXPECT_TRUE(window->is_visible());

  // A close request that the handler holds back leaves the window in place.
  int asked = 0;
  window->set_close_request_handler([&asked] {
    ++asked;
    return platform::CloseDecision::keep_open;
  });
  window->close();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(h.app().window("main"), window);
  window->set_close_request_handler({});

  const auto monitors = h.app().monitors();
  ASSERT_FALSE(monitors.empty());
  EXPECT_EQ(monitors.front().bounds.size, (platform::PhysicalSize{1280, 800}));
  EXPECT_GT(monitors.front().scale_factor, 0.0);
}

}  // namespace
}  // namespace tovanta::testing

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
