// The input blocker's windows on the Qt shell under Xvfb: the real pages checked by script, the lock screen on
// the screen and in the way of a click, click-through status and notice windows (their X input region), and
// blocker labels reused when the windows are replaced. One shell for the whole binary, driven from the main thread.

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <QProcess>
#include <QStringList>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "core/async/runtime.h"
#include "fakes/run_task.h"
#include "fakes/temp_dir.h"
#include "input_blocker/notice.h"
#include "input_blocker/pages.h"
#include "input_blocker/state.h"
#include "input_blocker/windows.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/qt/page_eval.h"
#include "platform/linux/qt/qt_shell.h"
#include "platform/linux/qt/qt_window.h"
#include "platform/linux/qt/webview_runtime.h"
#include "platform/linux/system_clock.h"

namespace tovanta::input_blocker {
namespace {

using namespace std::chrono_literals;
using platform::qt::pump_events_until;

constexpr auto kLimit = 60s;  // a fresh web engine takes a few seconds for its first page on a busy machine

// A plain X client under the blocker windows: one window over the whole screen that records button presses.
class TestClient {
 public:
  TestClient() {
    connection_ = xcb_connect(nullptr, nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen_->white_pixel, 1, XCB_EVENT_MASK_BUTTON_PRESS};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, screen_->width_in_pixels,
                      screen_->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
  }
  ~TestClient() { xcb_disconnect(connection_); }

  // Button presses that reached the client so far; a round trip first, so that what the server sent before is in.
  int presses() {
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7F) == XCB_BUTTON_PRESS) ++presses_;
      std::free(event);
    }
    return presses_;
  }

  // The number of rectangles in the window's input region.
  int input_rectangles(xcb_window_t window) {
    auto* reply = xcb_shape_get_rectangles_reply(
        connection_, xcb_shape_get_rectangles(connection_, window, XCB_SHAPE_SK_INPUT), nullptr);
    if (reply == nullptr) return -1;
    const int count = static_cast<int>(reply->rectangles_len);
    std::free(reply);
    return count;
  }

  // Shares of black and of white pixels in the screen's picture.
  std::pair<double, double> black_and_white() {
    const auto width = screen_->width_in_pixels;
    const auto height = screen_->height_in_pixels;
    auto* image = xcb_get_image_reply(
        connection_, xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0, width, height, ~0u),
        nullptr);
    if (image == nullptr) return {0, 0};
    const std::uint8_t* data = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    std::size_t black = 0, white = 0, pixels = 0;
    for (int i = 0; i + 3 < length; i += 4, ++pixels) {
      const int sum = data[i] + data[i + 1] + data[i + 2];
      if (sum < 30) ++black;
      if (sum > 700) ++white;
    }
    std::free(image);
    return {static_cast<double>(black) / pixels, static_cast<double>(white) / pixels};
  }

  void raise() {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(connection_);
  }

 private:
  xcb_connection_t* connection_;
  xcb_screen_t* screen_;
  xcb_window_t window_;
  int presses_ = 0;
};

void click_at(int x, int y) {
  ASSERT_EQ(
      QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(x), QString::number(y),
                                                    QStringLiteral("click"), QStringLiteral("1")}),
      0);
}

struct Harness {
  std::unique_ptr<platform::Clock> clock_owner = platform::make_system_clock();
  std::shared_ptr<platform::Clock> clock{std::shared_ptr<void>(), clock_owner.get()};
  async::Runtime runtime{*clock, {.worker_threads = 2, .blocking_threads = 1}};
  fakes::TempDir pages{"tovanta-blocker-qt"};
  std::unique_ptr<platform::qt::QtShell> shell;
  BlockerServices services{clock, static_cast<std::uint32_t>(::getpid()),
                           [this] { return Result<std::filesystem::path>(pages.root()); },
                           [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stdout); }};
  InputBlockerState state;
  std::shared_ptr<NoticeThreads> threads = std::make_shared<NoticeThreads>();

  Harness(int& argc, char** argv) {
    auto created = platform::qt::QtShell::create({}, argc, argv);
    if (!created) throw std::runtime_error(created.error());
    shell = std::move(*created);
  }
  ~Harness() {
    threads->shut_down();
    runtime.shutdown();
  }

  platform::AppHandle& app() { return shell->app(); }

  Status run(async::Task<Status> task) {
    auto future = fakes::start_task(runtime, std::move(task));
    const bool done = pump_events_until([&future] { return future.wait_for(0s) == std::future_status::ready; }, kLimit);
    if (!done) return fail("the task did not finish");
    return future.get();
  }

  Status blockers(const InputBlockerOptions& options) {
    return run(
        create_blocker_windows(app(), services, state, app().monitors(), options, blocking_status_text(options)));
  }

  // The JSON text of the script's value once the page has loaded.
  std::string eval(const std::string& label, const std::string& script) {
    const bool loaded = pump_events_until(
        [&] {
          auto window = app().window(label);
          // The blank page before the first load is complete too.
          return window && tovanta::testing::eval_in_page(
                               window->webview(), "location.protocol === 'file:' && document.readyState === 'complete'",
                               5s) == Json(true);
        },
        kLimit);
    if (!loaded) return "page not loaded";
    // Arrays do not come back from the web view as they are: the page hands over their JSON text.
    const Json answer =
        tovanta::testing::eval_in_page(app().window(label)->webview(), "JSON.stringify(" + script + ")", kLimit);
    return answer.is_string() ? answer.get<std::string>() : answer.dump();
  }

  xcb_window_t x_window(const std::string& label) {
    auto window = std::dynamic_pointer_cast<platform::qt::QtWindow>(app().window(label));
    return window && window->widget() ? static_cast<xcb_window_t>(window->widget()->winId()) : 0;
  }
};

Harness* harness = nullptr;

// Dispatches keydown, click and touchstart at the page and reports which of them were cancelled.
constexpr std::string_view kSwallowed = R"js((() => {
  const key = new KeyboardEvent('keydown', { key: 'a', bubbles: true, cancelable: true });
  const click = new MouseEvent('click', { bubbles: true, cancelable: true });
  const touch = new TouchEvent('touchstart', { bubbles: true, cancelable: true });
  const target = document.querySelector('.blocker-message') || document.body;
  [key, click, touch].forEach((e) => target.dispatchEvent(e));
  return [key.defaultPrevented, click.defaultPrevented, touch.defaultPrevented];
})())js";

TEST(BlockerQt, LockScreenIsBlackWithWhiteTextAndSwallowsClicks) {
  auto& h = *harness;
  TestClient client;
  ASSERT_TRUE(h.blockers({.lock_screen = true}));
  const std::string label = h.state.blocker_labels->get().at(0);

  EXPECT_EQ(h.eval(label,
                   "[document.querySelector('.lock-title').textContent, "
                   "document.querySelector('.lock-description').textContent, "
                   "getComputedStyle(document.body).backgroundColor, document.title]"),
            R"j(["화면 잠금 중","선생님이 해제할 때까지 기다려 주세요","rgb(0, 0, 0)","Input Blocker"])j");
  EXPECT_EQ(h.eval(label, std::string(kSwallowed)), "[true,true,true]");

  // Painted: mostly black, with the white title and description.
  std::pair<double, double> shares;
  ASSERT_TRUE(pump_events_until(
      [&] {
        shares = client.black_and_white();
        return shares.first > 0.9 && shares.second > 0.001;
      },
      kLimit))
      << "black " << shares.first << ", white " << shares.second;

  // A click meant for the client below lands in the blocker's page and never reaches the client.
  // Counted before the page's own listeners (which cancel the pointer event and with it the mouse events).
  h.eval(label, "(window.clicks = 0, window.addEventListener('pointerdown', () => ++window.clicks, true), true)");
  click_at(300, 300);
  ASSERT_TRUE(pump_events_until([&] { return h.eval(label, "window.clicks") == "1"; }, kLimit));
  EXPECT_EQ(client.presses(), 0);

  ASSERT_TRUE(h.blockers({}));
  EXPECT_FALSE(h.app().window(label));
}

TEST(BlockerQt, TransparentBlockerPageSwallowsInput) {
  auto& h = *harness;
  ASSERT_TRUE(h.blockers({.block_touch = true}));
  const std::string label = h.state.blocker_labels->get().at(0);
  EXPECT_EQ(h.eval(label,
                   "[getComputedStyle(document.body).backgroundColor, "
                   "getComputedStyle(document.querySelector('.blocker-message')).display, "
                   "document.querySelector('.blocker-message span').textContent]"),
            R"j(["rgba(0, 0, 0, 0)","none","터치 차단 중"])j");
  EXPECT_EQ(h.eval(label, std::string(kSwallowed)), "[true,true,true]");
  ASSERT_TRUE(h.blockers({}));
}

TEST(BlockerQt, TransparentBlockerDrawsNothingAndSwallowsClicks) {
  auto& h = *harness;
  TestClient client;
  ASSERT_TRUE(h.blockers({.block_mouse = true}));
  // No compositing manager here: a see-through window would draw the screen dark; the client stays white.
  std::pair<double, double> shares;
  ASSERT_TRUE(pump_events_until(
      [&] {
        shares = client.black_and_white();
        return shares.second > 0.95;
      },
      kLimit))
      << "black " << shares.first << ", white " << shares.second;
  click_at(300, 300);
  EXPECT_EQ(client.presses(), 0);

  ASSERT_TRUE(h.blockers({}));
  click_at(300, 300);
  ASSERT_TRUE(pump_events_until([&] { return client.presses() == 1; }, kLimit));
}

TEST(BlockerQt, ReplacedBlockerWindowsKeepTheirLabels) {
  auto& h = *harness;
  ASSERT_TRUE(h.blockers({.block_mouse = true}));
  const auto labels = h.state.blocker_labels->get();
  auto transparent = h.app().window(labels.at(0));
  ASSERT_TRUE(h.blockers({.lock_screen = true}));
  EXPECT_EQ(h.state.blocker_labels->get(), labels);
  auto opaque = h.app().window(labels.at(0));
  ASSERT_TRUE(opaque);
  EXPECT_NE(opaque, transparent);
  EXPECT_EQ(h.eval(labels.at(0), "getComputedStyle(document.body).backgroundColor"), R"j("rgb(0, 0, 0)")j");
  ASSERT_TRUE(h.blockers({}));
}

TEST(BlockerQt, StatusWindowLetsClicksThrough) {
  auto& h = *harness;
  TestClient client;
  const InputBlockerOptions options{
      .block_keyboard = true, .focus_mode = true, .locale_texts = LocaleTexts{.ai_focus_label = "집중 <&>"}};
  ASSERT_TRUE(h.run(create_blocker_status_windows(h.app(), h.services, h.state, h.app().monitors(), options)));
  const std::string label = h.state.status_labels->get().at(0);
  EXPECT_EQ(h.eval(label,
                   "[document.querySelector('.focus-label').textContent, "
                   "document.querySelector('.blocking-message').className, "
                   "document.querySelector('.blocking-message').textContent, "
                   "getComputedStyle(document.body).pointerEvents]"),
            R"j(["집중 <&>","blocking-message with-focus","키보드 차단 중","none"])j");

  const xcb_window_t window = h.x_window(label);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(client.input_rectangles(window), 0);
  const auto bounds = h.app().window(label)->bounds();
  click_at(bounds.position.x + 20, bounds.position.y + 20);
  ASSERT_TRUE(pump_events_until([&] { return client.presses() == 1; }, kLimit));

  // Taking input again restores a region.
  ASSERT_TRUE(h.app().window(label)->set_ignore_cursor_events(false));
  EXPECT_GT(client.input_rectangles(window), 0);
  ASSERT_TRUE(h.run(create_blocker_status_windows(h.app(), h.services, h.state, h.app().monitors(), {})));
}

TEST(BlockerQt, NoticeShowsItsTextLiterallyAndLetsClicksThrough) {
  auto& h = *harness;
  TestClient client;
  ASSERT_TRUE(h.run(show_notice(h.app(), {h.services, h.threads}, h.state, "<& 알림")));
  const std::string label = h.state.notice_labels->get().at(0);
  EXPECT_EQ(h.eval(label, "[document.querySelector('.notice').textContent, document.title]"),
            R"j(["<& 알림","Input Control Notice"])j");
  const xcb_window_t window = h.x_window(label);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(client.input_rectangles(window), 0);
  const auto bounds = h.app().window(label)->bounds();
  click_at(bounds.position.x + 210, bounds.position.y + 48);
  ASSERT_TRUE(pump_events_until([&] { return client.presses() == 1; }, kLimit));
  // The notice closes itself after its time; its thread forgets the labels right after posting the close.
  ASSERT_TRUE(pump_events_until([&] { return !h.app().window(label); }, kLimit));
  EXPECT_TRUE(pump_events_until([&] { return h.state.notice_labels->get().empty(); }, kLimit));
}

}  // namespace
}  // namespace tovanta::input_blocker

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto environment = tovanta::platform::make_process_environment();
  tovanta::platform::qt::configure_webview_runtime(*environment, geteuid() == 0,
                                                   tovanta::platform::qt::gpu_render_node_available());
  tovanta::input_blocker::Harness harness(argc, argv);
  tovanta::input_blocker::harness = &harness;
  const int result = RUN_ALL_TESTS();
  tovanta::input_blocker::harness = nullptr;
  return result;
}
