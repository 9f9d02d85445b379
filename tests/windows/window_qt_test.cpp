// The window commands on the Qt shell under Xvfb, with a plain X client beneath the application's windows: hit
// regions as X shapes and where clicks land, click-through, raising without taking the focus, the outer rectangle,
// capture protection in our X11 capture, and the overlay's events reaching only the overlay's page. One shell for
// the whole binary, driven from the main thread.

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/overlay.h"
#include "commands/window.h"
#include "core/async/runtime.h"
#include "ipc/dispatcher.h"
#include "ipc/ipc_fixture.h"
#include "ipc/managed_state.h"
#include "overlay/pending_open_settings_state.h"
#include "platform/capture_exclusions.h"
#include "platform/clock.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/qt/page_eval.h"
#include "platform/linux/qt/page_framework.h"
#include "platform/linux/qt/qt_shell.h"
#include "platform/linux/qt/webview_runtime.h"
#include "platform/linux/system_clock.h"
#include "platform/linux/x11/capture/x11_screen_capture.h"
#include "platform/linux/x11/layout/x11_screen_layout.h"

namespace tovanta::commands {
namespace {

using namespace std::chrono_literals;
using platform::qt::pump_events_until;

// An upper limit for page loads, script results and command replies, which are waited for with the
// event loop running.
constexpr auto kLimit = 60s;  // a fresh web engine takes a few seconds for its first page on a busy machine
// The page carries its style and script inline, so the policy has to allow 'unsafe-inline'.
// Without it the script would not run, window.ready would stay unset and open() would wait out
// kLimit.
constexpr std::string_view kPolicy = "default-src 'self' 'unsafe-inline'; connect-src 'self';";

// A red page that counts the presses it gets and keeps the overlay events that reach its window.
constexpr std::string_view kPage = R"html(<!doctype html>
<html><head><style>html, body { margin: 0; width: 100%; height: 100%; background: #ff0000; }</style></head>
<body><script>
window.presses = 0;
window.heard = [];
document.addEventListener('mousedown', () => { window.presses += 1; });
const api = window.__ORVEL__;
for (const name of ['student-overlay:shown', 'student-overlay:hand-raise-state']) {
  api.window.getCurrentWindow().listen(name, (e) => window.heard.push([name, e.payload]));
}
api.core.invoke('greet', { name: 'x' }).then(() => { window.ready = true; });
</script></body></html>)html";

// The defaulted comparison lets whole lists of rectangles be compared with EXPECT_EQ.
struct Rect {
  int x, y, width, height;
  bool operator==(const Rect&) const = default;
};

// GoogleTest picks this up when a comparison fails, so a mismatch prints as (200, 100, 100x100)
// rather than raw bytes.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "(" << r.x << ", " << r.y << ", " << r.width << "x" << r.height << ")";
}

// A plain X client over the whole screen, beneath the application's windows, that records button presses.
class TestClient {
 public:
  // Override-redirect keeps a window manager from moving, framing or restacking the window. It is
  // mapped before the tests open theirs, and new X windows start on top of their siblings, so it
  // stays underneath. Its white background is what the capture test expects beside a window.
  TestClient() {
    connection_ = xcb_connect(nullptr, nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    // X reads these values in ascending order of the mask bits, so they must stay in the order
    // background, override-redirect, event mask whatever order the flags are written in below.
    const std::uint32_t values[] = {screen_->white_pixel, 1, XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, screen_->width_in_pixels,
                      screen_->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window_);
    // xcb buffers requests; without the flush the window might not appear until some later call
    // sends them.
    xcb_flush(connection_);
  }
  // The server destroys the window when its connection closes, so it needs no destroy request of
  // its own.
  ~TestClient() { xcb_disconnect(connection_); }

  xcb_window_t window() const { return window_; }

  // Returns the total since the client was created, across tests, so callers take a baseline first
  // and compare with baseline + 1. The focus query is just a round trip: by the time its reply is
  // in, events the server sent earlier are queued here and the non-blocking poll finds them.
  int presses() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      // The top bit marks events sent by another client through SendEvent; masking it leaves the
      // plain event type.
      if ((event->response_type & 0x7F) == XCB_BUTTON_PRESS) ++presses_;
      std::free(event);
    }
    return presses_;
  }

  // Gives the rectangles in the window's own coordinates, not the screen's. A failed request gives
  // an empty list, the same as a window with an empty shape.
  std::vector<Rect> shape(xcb_window_t window, xcb_shape_kind_t kind) {
    std::vector<Rect> rects;
    auto* reply =
        xcb_shape_get_rectangles_reply(connection_, xcb_shape_get_rectangles(connection_, window, kind), nullptr);
    if (reply == nullptr) return rects;
    const auto* r = xcb_shape_get_rectangles_rectangles(reply);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i)
      rects.push_back({r[i].x, r[i].y, r[i].width, r[i].height});
    // The rectangles lie inside the reply's memory, so it can be freed only after they are copied
    // out.
    std::free(reply);
    return rects;
  }

  // The client has to set the focus itself, because window managers leave override-redirect
  // windows alone. If the window stops being viewable, the focus falls back to the pointer root.
  void take_focus() {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    xcb_flush(connection_);
  }

  // Asks the server rather than the toolkit, so it shows where the focus really is; XCB_NONE
  // stands for a failed query.
  xcb_window_t focus() {
    auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    const xcb_window_t focused = reply ? reply->focus : XCB_NONE;
    std::free(reply);
    return focused;
  }

  // The root's children from the bottom of the stack to the top.
  std::vector<xcb_window_t> stack() {
    std::vector<xcb_window_t> out;
    auto* reply = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr);
    if (reply == nullptr) return out;
    const auto* children = xcb_query_tree_children(reply);
    out.assign(children, children + xcb_query_tree_children_length(reply));
    std::free(reply);
    return out;
  }

 private:
  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
  xcb_window_t window_;
  int presses_ = 0;
};

// Takes screen coordinates and blocks until xdotool exits, so a page sees the press only once the
// caller pumps events again. A missing xdotool gives a non-zero result and fails here, but a fatal
// assertion in a helper ends just the helper, not the test that called it.
void click_at(int x, int y) {
  ASSERT_EQ(
      QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                                    QStringLiteral("click"), QStringLiteral("1")}),
      0);
}

// Member order matters, since members are destroyed in reverse: the runtime refers to the clock,
// and the dispatcher is built from the runtime, the shell's app and the states, so it is declared
// after them and goes first.
struct Harness {
  std::unique_ptr<platform::Clock> clock = platform::make_system_clock();
  async::Runtime runtime{*clock, {.worker_threads = 2, .blocking_threads = 1}};
  // One set shared by the shell, the window commands and the capture under test; that is how a
  // command can change what a capture shows.
  std::shared_ptr<platform::CaptureExclusions> exclusions = std::make_shared<platform::CaptureExclusions>();
  ipc::ManagedStates states;
  std::unique_ptr<platform::qt::QtShell> shell;
  std::shared_ptr<framework::FrameworkRouter> framework;  // the pages' events and window calls
  std::optional<ipc::Dispatcher> dispatcher;
  TestClient client;

  // Builds the shell before the dispatcher, which needs its app handle, and installs the IPC
  // handler once the dispatcher exists. The handler captures this, so a Harness must stay where it
  // was built. A failed step throws, and main does not catch it, so no test runs on a half-built
  // shell.
  Harness(int& argc, char** argv) {
    platform::qt::ShellOptions options;
    // Serves a single page together with its policy; other paths get an error.
    options.assets = [](std::string_view path) -> Result<config::AssetResponse> {
      if (path == "/test.html")
        return config::AssetResponse{"/test.html", "text/html", std::string(kPage), std::string(kPolicy)};
      return fail("no test asset " + std::string(path));
    };
    options.capture_exclusions = exclusions;
    auto created = platform::qt::QtShell::create(std::move(options), argc, argv);
    if (!created) throw std::runtime_error(created.error());
    shell = std::move(*created);
    (void)states.manage(std::make_shared<overlay::PendingOpenSettingsState>());
    ipc::CommandRegistry commands;
    register_window_commands(commands, {exclusions, [](std::string_view, std::string_view, const auto&) {}});
    register_overlay_commands(commands);
    auto made =
        ipc::Dispatcher::create(commands, {runtime, shell->app(), states, {std::string("tovanta://localhost")}});
    if (!made) throw std::runtime_error(made.error());
    dispatcher.emplace(std::move(*made));
    // Calls made by pages and calls made through command() end up in the same dispatcher.
    shell->set_ipc_handler([this](ipc::IpcRequest request) { return dispatcher->invoke(std::move(request)); });
    framework = testing::install_page_framework(*shell);
  }
  // The body runs before the members are destroyed, so the runtime is shut down while the
  // dispatcher, shell and states its work may use still exist.
  ~Harness() { runtime.shutdown(); }

  platform::AppHandle& app() { return shell->app(); }

  // The command's reply as the IPC tests describe it.
  std::string command(std::string name, Json args) {
    // The result is text to compare: JSON for a reply, so a string keeps its quotes, or "not
    // matched" when the dispatcher does not take the request, or "no reply" after kLimit. The
    // reply must be attached before the request is moved away.
    auto request = ipc::testing::make_request(std::move(name), ipc::Body(std::move(args)));
    auto reply = ipc::testing::attach_reply(request);
    if (!dispatcher->invoke(std::move(request))) return "not matched";
    // Polls the future with a zero wait between events. Blocking on it would stop the main
    // thread's event loop, which a command may need to finish.
    if (!pump_events_until([&] { return reply.wait_for(0s) == std::future_status::ready; }, kLimit)) return "no reply";
    return ipc::testing::describe(reply.get());
  }

  // A window at (x, y) with the red page, ready to hear events.
  std::shared_ptr<platform::Window> open(const std::string& label, int x, int y, int width, int height,
                                         bool visible = true,
                                         const std::function<void(config::WindowDefinition&)>& adjust = {}) {
    config::WindowDefinition definition;
    definition.label = label;
    definition.page = "test.html";
    definition.title = label;
    definition.size = {static_cast<double>(width), static_cast<double>(height)};
    definition.x = x;
    definition.y = y;
    definition.visible = visible;
    // Runs last, so a test can override the settings made above as well as add new ones.
    if (adjust) adjust(definition);
    auto created = app().create_window(definition);
    if (!created) throw std::runtime_error(created.error());
    if (visible) (*created)->show();
    // The page sets window.ready when its greet call comes back, after it has asked to listen for
    // the overlay events, so this also shows that the page can reach the dispatcher. Hidden
    // windows are waited for too. A timeout is reported but the window is still returned.
    EXPECT_TRUE(pump_events_until([&] { return eval(**created, "window.ready === true") == Json(true); }, kLimit));
    return *created;
  }

  Json eval(platform::Window& window, const std::string& script) {
    return tovanta::testing::eval_in_page(window.webview(), script, kLimit);
  }

  int page_presses(platform::Window& window) { return eval(window, "window.presses").get<int>(); }

  // The window must already have a native id, as the optional is read without a check.
  static xcb_window_t x_id(platform::Window& window) { return static_cast<xcb_window_t>(*window.native_id()); }

  // The 32-bit values of a window property, read on a connection of the test's own.
  static std::vector<std::uint32_t> x_property(platform::Window& window, const std::string& name) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    std::vector<std::uint32_t> values;
    auto* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    if (atom != nullptr) {
      auto* reply =
          xcb_get_property_reply(c, xcb_get_property(c, 0, x_id(window), atom->atom, XCB_ATOM_ANY, 0, 64), nullptr);
      if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The length is in bytes, so a property of 4 bytes gives one value.
        values.assign(data, data + xcb_get_property_value_length(reply) / 4);
      }
      std::free(reply);
      std::free(atom);
    }
    xcb_disconnect(c);
    return values;
  }

  // Atoms are numbered by the server, not per connection, so the result can be compared with
  // values from x_property. Returns 0 when the request fails.
  static std::uint32_t x_atom(const std::string& name) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    const std::uint32_t value = atom ? atom->atom : 0;
    std::free(atom);
    xcb_disconnect(c);
    return value;
  }

  // The condition is never true, so events are handled for the full 300 ms. It is for changes that
  // have no reply or state to wait on.
  void settle() {
    pump_events_until([] { return false; }, 300ms);
  }
};

// Set by main for the length of the run. The fixture dereferences it on construction, so tests can
// run only between those two assignments.
Harness* harness = nullptr;

// Tests share one shell, so windows are destroyed after each one. That frees labels such as "main"
// and "timer" for reuse and keeps old windows from catching clicks or showing up in captures.
class WindowQt : public ::testing::Test {
 protected:
  Harness& h = *harness;
  void TearDown() override {
    for (const auto& window : h.app().windows()) window->destroy();
    h.settle();
  }
};

TEST_F(WindowQt, HitRegionsShapeTheWindowAndDecideWhereClicksLand) {
  auto bar = h.open("floatingBar", 100, 100, 400, 300);
  // Regions may be arrays or objects with edges. The object's edges become a size: 300 - 200 wide
  // and 200 - 100 high, giving the 100x100 at (200, 100) expected below.
  const Json regions =
      Json::array({Json::array({0, 0, 100, 50}), {{"left", 200}, {"top", 100}, {"right", 300}, {"bottom", 200}}});
  ASSERT_EQ(h.command("floatingbar_set_hit_regions", {{"regions", regions}, {"label", "floatingBar"}}), "null");
  h.settle();
  const std::vector<Rect> expected{{0, 0, 100, 50}, {200, 100, 100, 100}};
  // The bounding shape decides what is drawn and the input shape what takes clicks, so both must
  // match.
  EXPECT_EQ(h.client.shape(Harness::x_id(*bar), XCB_SHAPE_SK_BOUNDING), expected);
  EXPECT_EQ(h.client.shape(Harness::x_id(*bar), XCB_SHAPE_SK_INPUT), expected);

  const int client_before = h.client.presses();
  // Clicks are in screen coordinates, so the window's origin (100, 100) is added to the local
  // point (250, 150).
  click_at(100 + 250, 100 + 150);  // inside the second region
  EXPECT_TRUE(pump_events_until([&] { return h.page_presses(*bar) == 1; }, 10s));
  // Local (150, 150) is below the first region, which ends at y = 50, and left of the second,
  // which starts at x = 200, so the press falls through to the client.
  click_at(100 + 150, 100 + 150);  // between the regions
  EXPECT_TRUE(pump_events_until([&] { return h.client.presses() == client_before + 1; }, 10s));
  EXPECT_EQ(h.page_presses(*bar), 1);

  // An empty list gives the whole window back.
  ASSERT_EQ(h.command("floatingbar_set_hit_regions", {{"regions", Json::array()}, {"label", "floatingBar"}}), "null");
  h.settle();
  // For a window without a shape the server reports one rectangle of its full size.
  EXPECT_EQ(h.client.shape(Harness::x_id(*bar), XCB_SHAPE_SK_BOUNDING), (std::vector<Rect>{{0, 0, 400, 300}}));
  EXPECT_EQ(h.client.shape(Harness::x_id(*bar), XCB_SHAPE_SK_INPUT), (std::vector<Rect>{{0, 0, 400, 300}}));
  // The same point as the click that fell through before, so the only difference is the removed
  // shape.
  click_at(100 + 150, 100 + 150);
  EXPECT_TRUE(pump_events_until([&] { return h.page_presses(*bar) == 2; }, 10s));
  EXPECT_EQ(h.client.presses(), client_before + 1);
}

TEST_F(WindowQt, ClickThroughLetsTheClientHaveTheClick) {
  auto canvas = h.open("drawingCanvas", 200, 200, 300, 200);
  const int client_before = h.client.presses();
  ASSERT_EQ(h.command("window_set_transparent_click", {{"label", "drawingCanvas"}, {"transparent", true}}), "null");
  EXPECT_EQ(h.command("window_get_ex_style", {{"label", "drawingCanvas"}}), "\"0x00000020\"");
  // Local (100, 100), well inside the 300x200 window, so only click-through can send the press to
  // the client.
  click_at(300, 300);
  EXPECT_TRUE(pump_events_until([&] { return h.client.presses() == client_before + 1; }, 10s));
  // Read after the client has counted its press, so the click has already landed by now.
  EXPECT_EQ(h.page_presses(*canvas), 0);

  ASSERT_EQ(h.command("window_set_transparent_click", {{"label", "drawingCanvas"}, {"transparent", false}}), "null");
  click_at(310, 300);
  EXPECT_TRUE(pump_events_until([&] { return h.page_presses(*canvas) == 1; }, 10s));
  EXPECT_EQ(h.client.presses(), client_before + 1);
}

TEST_F(WindowQt, BringToTopWithoutTakingTheFocus) {
  auto palette = h.open("drawingControl", 50, 50, 200, 100, /*visible=*/false);
  ASSERT_FALSE(palette->is_visible());
  // The client holds the focus first, so a window that took it while being raised would show up in
  // the check below.
  h.client.take_focus();
  ASSERT_EQ(h.client.focus(), h.client.window());

  ASSERT_EQ(h.command("window_bring_to_top_no_activate", {{"label", "drawingControl"}}), "null");
  h.settle();
  EXPECT_TRUE(palette->is_visible());
  const auto stack = h.client.stack();
  // The stack runs from bottom to top, so a larger index means nearer the top.
  const auto position = [&](xcb_window_t w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
  EXPECT_GT(position(Harness::x_id(*palette)), position(h.client.window()));
  EXPECT_EQ(h.client.focus(), h.client.window());
  EXPECT_EQ(h.command("window_get_ex_style", {{"label", "drawingControl"}}), "\"0x00000008\"");
}

TEST_F(WindowQt, BoundsAreTheOuterRectangle) {
  h.open("timer", 300, 300, 200, 150);
  // The negative x puts the left edge off the screen; the position must come back as given, not
  // moved to fit.
  ASSERT_EQ(
      h.command("window_set_bounds", {{"label", "timer"}, {"x", -100}, {"y", 40}, {"width", 320}, {"height", 240}}),
      "null");
  // Asks again until the answer matches, since a move and resize can take effect after the command
  // has replied. The comparison is on text, so the order of the keys counts.
  EXPECT_TRUE(pump_events_until(
      [&] {
        return h.command("window_get_bounds", {{"label", "timer"}}) == R"({"x":-100,"y":40,"width":320,"height":240})";
      },
      10s))
      << h.command("window_get_bounds", {{"label", "timer"}});
}

// The colour of the screen at (x, y) in our own capture of the whole screen.
// The colour at (x, y) of the first picture of our own capture of `target`.
std::optional<std::array<int, 3>> captured_colour(const std::shared_ptr<platform::ScreenCapture>& capture,
                                                  platform::CaptureTarget target, int x, int y) {
  // The callback does nothing because the loop below polls for a picture instead.
  auto stream = capture->open(target, {}, [] {});
  if (!stream) return std::nullopt;
  std::optional<platform::CapturedPicture> picture;
  // The assignment inside the condition keeps the picture that ends the wait; after 10 s without
  // one the function returns nullopt.
  pump_events_until([&] { return (picture = (*stream)->try_get_next_frame()).has_value(); }, 10s);
  (*stream)->close();
  if (!picture) return std::nullopt;
  // Rows are found by the stride, which may be more than width * 4. Pixel (100, 75) starts at byte
  // 75 * stride + 400.
  const auto* pixel = picture->pixels() + std::size_t(y) * picture->stride + std::size_t(x) * 4;
  // The bytes are stored blue, green, red, so they are read backwards to return red, green, blue.
  return std::array<int, 3>{pixel[2], pixel[1], pixel[0]};
}

// The same on the whole screen.
std::optional<std::array<int, 3>> captured_colour(const std::shared_ptr<platform::ScreenCapture>& capture, int x,
                                                  int y) {
  // Captures the first monitor in the layout, so x and y count from that monitor's corner.
  auto monitors = platform::x11::make_x11_screen_layout(platform::x11::make_x11_desktop())->monitors();
  if (!monitors || monitors->empty()) return std::nullopt;
  platform::CaptureTarget target;
  target.monitor = monitors->front().id;
  return captured_colour(capture, target, x, y);
}

TEST_F(WindowQt, ProtectedWindowsAreBlackInOurCapture) {
  h.open("main", 600, 400, 200, 150);
  h.settle();
  auto capture = platform::x11::make_x11_screen_capture(std::nullopt, h.exclusions);
  using Colour = std::array<int, 3>;
  // The middle of the window: 600 + 200 / 2 and 400 + 150 / 2. The window capture further down
  // uses (100, 75) for the same spot, as its picture starts at the window's corner.
  const auto red = captured_colour(capture, 700, 475);
  ASSERT_TRUE(red.has_value());
  // Limits rather than an exact value leave room for small colour differences in rendering.
  EXPECT_GT((*red)[0], 200);
  EXPECT_LT((*red)[1], 60);

  ASSERT_EQ(h.command("window_set_capture_protection", {{"enabled", true}}), "true");
  EXPECT_EQ(captured_colour(capture, 700, 475), (Colour{0, 0, 0}));
  // Ten pixels left of the window's edge at x = 600, which shows that the black covers the window
  // and not the whole picture.
  EXPECT_EQ(captured_colour(capture, 590, 475), (Colour{255, 255, 255}));  // the client beside it
  platform::CaptureTarget window_source;
  window_source.kind = platform::CaptureTarget::Kind::window;
  window_source.window = Harness::x_id(*h.app().window("main"));
  EXPECT_EQ(captured_colour(capture, window_source, 100, 75), (Colour{0, 0, 0}));

  ASSERT_EQ(h.command("window_set_capture_protection", {{"enabled", false}}), "false");
  // The colour must return exactly as first captured, through a capture object made before
  // protection was switched on.
  EXPECT_EQ(captured_colour(capture, 700, 475), red);
  EXPECT_EQ(captured_colour(capture, window_source, 100, 75), red);

  // A protected window leaves the set when it closes.
  ASSERT_EQ(h.command("window_set_capture_protection", {{"enabled", true}}), "true");
  h.app().window("main")->destroy();
  h.settle();
  // The set is shared with captures, and X may reuse the id of a closed window, so an entry left
  // behind could black out an unrelated one.
  EXPECT_TRUE(h.exclusions->windows().empty());
}

TEST_F(WindowQt, OverlayEventsReachOnlyTheOverlay) {
  // The overlay starts hidden so that show_student_overlay has to make it visible, but its page is
  // loaded and listening before the command runs.
  auto overlay = h.open("student-overlay", 900, 500, 200, 100, /*visible=*/false);
  auto main = h.open("main", 100, 500, 200, 100);
  ASSERT_EQ(h.command("show_student_overlay", {{"info", {{"name", "Kim"}}}}), "null");
  ASSERT_EQ(h.command("update_hand_raise_state", {{"isRaised", true}}), "null");
  EXPECT_TRUE(overlay->is_visible());
  // The comparison covers order as well as content. The shown event carries null: the info passed
  // to the command is not in its payload.
  const Json expected = Json::array(
      {Json::array({"student-overlay:shown", nullptr}), Json::array({"student-overlay:hand-raise-state", true})});
  EXPECT_TRUE(pump_events_until([&] { return h.eval(*overlay, "window.heard") == expected; }, 10s))
      << h.eval(*overlay, "window.heard");
  // This page has the same listeners, so an empty list means the events were not sent to it. It is
  // read after the overlay has heard both.
  EXPECT_EQ(h.eval(*main, "window.heard"), Json::array());
}

// What a page asks for at creation reaches the real window: the theme in its palette, every workspace and no task
// bar entry as the window manager reads them, and developer tools only where the window allows them.
TEST_F(WindowQt, CreationSettingsReachTheWindow) {
  auto dark = h.open("timer", 100, 100, 200, 100, true, [](config::WindowDefinition& d) {
    d.theme = config::Theme::dark;
    d.background_color = "#102030";
    d.visible_on_all_workspaces = true;
    d.skip_taskbar = true;
  });
  auto light = h.open("stopwatch", 400, 100, 200, 100, true, [](config::WindowDefinition& d) {
    d.theme = config::Theme::light;
    d.devtools = true;
  });
  EXPECT_TRUE(dark->is_dark_theme());
  EXPECT_FALSE(light->is_dark_theme());
  // In the window manager hints standard this desktop number means all desktops.
  EXPECT_EQ(h.x_property(*dark, "_NET_WM_DESKTOP"), std::vector<std::uint32_t>{0xFFFFFFFFu});
  EXPECT_TRUE(h.x_property(*light, "_NET_WM_DESKTOP").empty());
  const auto skip = h.x_atom("_NET_WM_STATE_SKIP_TASKBAR");
  // The state property is a list of atoms in no fixed order, so the test counts the atom instead
  // of comparing the list.
  EXPECT_TRUE(std::ranges::count(h.x_property(*dark, "_NET_WM_STATE"), skip) == 1);
  EXPECT_TRUE(std::ranges::count(h.x_property(*light, "_NET_WM_STATE"), skip) == 0);

  // The dark window did not ask for developer tools, so the toggle must fail. Had it succeeded,
  // the empty string below would not match the message.
  const auto refused = h.shell->toggle_devtools("timer");
  EXPECT_EQ(refused ? std::string() : refused.error(), "developer tools are not enabled");
  EXPECT_TRUE(h.shell->toggle_devtools("stopwatch"));
  EXPECT_TRUE(h.shell->toggle_devtools("stopwatch")) << "a second toggle closes them";
}

}  // namespace
}  // namespace tovanta::commands

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The web runtime is configured before the harness creates the shell. It is told whether the
  // process runs as root and whether there is a GPU render node.
  auto environment = tovanta::platform::make_process_environment();
  tovanta::platform::qt::configure_webview_runtime(*environment, geteuid() == 0,
                                                   tovanta::platform::qt::gpu_render_node_available());
  // The local object hides the global pointer of the same name only by living in another scope, so
  // the pointer is set by its full name. The object outlives the test run, and the pointer is
  // cleared before it is destroyed.
  tovanta::commands::Harness harness(argc, argv);
  tovanta::commands::harness = &harness;
  const int result = RUN_ALL_TESTS();
  tovanta::commands::harness = nullptr;
  return result;
}
