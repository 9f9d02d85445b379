// Keyboard blocking on a real X server (Xvfb): a test client with the focus counts the key presses that reach it
// while xdotool types. The shortcut layer takes only its combinations; the helper process (the helper executable,
// and the whole executable in its helper mode) takes every key until its parent ends.

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "fakes/temp_dir.h"
#include "input_blocker/keyboard.h"
#include "platform/linux/child_processes.h"
#include "platform/linux/process_runner.h"
#include "platform/linux/x11/keyboard/x11_global_shortcuts.h"

namespace tovanta::input_blocker::testing {
namespace {

using namespace std::chrono_literals;

template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 10'000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return condition();
}

// A focused window that counts the key presses it receives, by key code.
class KeyCounter {
 public:
  KeyCounter() : connection_(xcb_connect(nullptr, nullptr)) {
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_FOCUS_CHANGE;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen_->root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
    symbols_ = xcb_key_symbols_alloc(connection_);
    focus();
  }
  ~KeyCounter() {
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
  }

  // Takes the focus and checks that the server gave it (the window may not be viewable yet).
  void focus() {
    const bool held = eventually([this] {
      xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
      auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
      const bool mine = reply && reply->focus == window_;
      free(reply);
      return mine;
    });
    EXPECT_TRUE(held) << "the counting window did not get the focus";
  }

  xcb_keycode_t code_of(xcb_keysym_t symbol) {
    auto* codes = xcb_key_symbols_get_keycode(symbols_, symbol);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    free(codes);
    return code;
  }

  // Reads what has arrived; the presses of `symbol` so far.
  int presses(xcb_keysym_t symbol) {
    read_events();
    return counts_[code_of(symbol)];
  }

  // True once a keyboard grab took the focus from this window. Unlike keyboard_held_elsewhere() it grabs nothing
  // itself, so it cannot make a client's one grab attempt fail while that client is starting.
  bool focus_lost_to_a_grab() {
    read_events();
    return focus_lost_to_grab_;
  }

  // True while another client holds the keyboard. Probes by grabbing: use it only once the other client holds it,
  // or holds nothing.
  bool keyboard_held_elsewhere() {
    auto* reply = xcb_grab_keyboard_reply(
        connection_,
        xcb_grab_keyboard(connection_, 0, screen_->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    const bool held = reply && reply->status == XCB_GRAB_STATUS_ALREADY_GRABBED;
    if (reply && reply->status == XCB_GRAB_STATUS_SUCCESS) {
      xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
      xcb_flush(connection_);
    }
    free(reply);
    return held;
  }

 private:
  void read_events() {
    while (auto* event = xcb_poll_for_event(connection_)) {
      const auto type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS) ++counts_[reinterpret_cast<xcb_key_press_event_t*>(event)->detail];
      if (type == XCB_FOCUS_OUT && reinterpret_cast<xcb_focus_out_event_t*>(event)->mode == XCB_NOTIFY_MODE_GRAB)
        focus_lost_to_grab_ = true;
      free(event);
    }
  }

  xcb_connection_t* connection_;
  const xcb_screen_t* screen_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_key_symbols_t* symbols_ = nullptr;
  std::map<xcb_keycode_t, int> counts_;
  bool focus_lost_to_grab_ = false;
};

void type(const std::string& keys) {
  auto runner = platform::make_process_runner();
  auto done = runner->run({"xdotool", {"key", keys}});
  ASSERT_TRUE(done && done->exit_code == 0) << keys;
}

// Types `b` as a marker and waits for it: what was typed before it has arrived by then, or never will.
void settle(KeyCounter& counter) {
  const int before = counter.presses(XK_b);
  type("b");
  ASSERT_TRUE(eventually([&] { return counter.presses(XK_b) > before; }));
}

TEST(KeyboardX11Test, KeysReachTheFocusedClient) {
  KeyCounter counter;
  type("a");
  type("ctrl+c");
  settle(counter);
  EXPECT_EQ(counter.presses(XK_a), 1);
  EXPECT_EQ(counter.presses(XK_c), 1);
}

TEST(KeyboardX11Test, TheShortcutLayerTakesItsCombinationsOnly) {
  KeyCounter counter;
  auto shortcuts = platform::x11::make_x11_global_shortcuts();
  for (const auto text : blocking_shortcut_texts()) {
    ASSERT_TRUE(shortcuts->register_shortcut(*platform::parse_accelerator(text))) << text;
  }
  // Another client cannot take a combination this one holds.
  auto rival = platform::x11::make_x11_global_shortcuts();
  EXPECT_EQ(rival->register_shortcut(*platform::parse_accelerator("CommandOrControl+C")),
            Status(fail("the key combination is held by another X client (BadAccess)")));
  EXPECT_TRUE(rival->register_shortcut(*platform::parse_accelerator("CommandOrControl+B")));
  EXPECT_TRUE(rival->unregister_shortcut(*platform::parse_accelerator("CommandOrControl+B")));

  type("ctrl+c");
  type("a");
  type("F5");
  settle(counter);
  EXPECT_EQ(counter.presses(XK_c), 0);
  EXPECT_EQ(counter.presses(XK_F5), 0);
  EXPECT_EQ(counter.presses(XK_a), 1);

  for (const auto text : blocking_shortcut_texts())
    ASSERT_TRUE(shortcuts->unregister_shortcut(*platform::parse_accelerator(text)));
  type("ctrl+c");
  settle(counter);
  EXPECT_EQ(counter.presses(XK_c), 1);
}

// Each test runs against the helper executable and against the whole executable's helper mode; the parameter names
// the variable that holds the program.
class HelperProcessTest : public ::testing::TestWithParam<const char*> {
 protected:
  fakes::TempDir dir{"tovanta-keyboard-helper"};
  std::shared_ptr<platform::ChildSpawner> spawner = platform::make_child_spawner();
  std::string exe = std::getenv(GetParam()) ? std::getenv(GetParam()) : "";

  std::optional<platform::ChildExit> wait_exit(platform::ChildProcess& child) {
    std::optional<platform::ChildExit> exit;
    eventually([&] {
      auto polled = child.try_wait();
      if (polled && *polled) exit = **polled;
      return exit.has_value();
    });
    return exit;
  }
};

TEST_P(HelperProcessTest, TheHelperTakesEveryKeyUntilItsParentEnds) {
  ASSERT_FALSE(exe.empty()) << GetParam() << " must name the program";
  KeyCounter counter;
  auto parent = spawner->spawn("/bin/sleep", {"600"});
  ASSERT_TRUE(parent);
  const std::string ready = (dir.root() / "ready.txt").string();
  auto helper = spawner->spawn(exe, {"--halv-keyboard-hook-helper", ready, std::to_string((*parent)->id())});
  ASSERT_TRUE(helper);
  ASSERT_TRUE(eventually([&] { return fakes::read_text(ready) == "ok"; })) << fakes::read_text(ready);

  type("a");
  type("ctrl+c");
  type("b");
  EXPECT_TRUE(counter.keyboard_held_elsewhere());

  (*parent)->kill_and_reap();
  auto exit = wait_exit(**helper);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 0);

  counter.focus();
  settle(counter);
  EXPECT_EQ(counter.presses(XK_a), 0);
  EXPECT_EQ(counter.presses(XK_c), 0);
  EXPECT_EQ(counter.presses(XK_b), 1);  // the marker typed after the helper ended
  type("a");
  settle(counter);
  EXPECT_EQ(counter.presses(XK_a), 1);
}

TEST_P(HelperProcessTest, WithoutAPathItGrabsAndWritesNothing) {
  ASSERT_FALSE(exe.empty()) << GetParam() << " must name the program";
  KeyCounter counter;
  const auto before = std::distance(std::filesystem::directory_iterator(dir.root()), {});
  auto helper = spawner->spawn(exe, {"--halv-keyboard-hook-helper"});
  ASSERT_TRUE(helper);
  // Without a ready file, the focus leaving for the helper's grab says when it holds the keyboard.
  ASSERT_TRUE(eventually([&] { return counter.focus_lost_to_a_grab(); }));
  ASSERT_TRUE(counter.keyboard_held_elsewhere());
  auto still = (*helper)->try_wait();
  ASSERT_TRUE(still);
  EXPECT_FALSE(*still);  // no parent to watch: it holds on
  (*helper)->kill_and_reap();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), {}), before);
  EXPECT_TRUE(eventually([&] { return !counter.keyboard_held_elsewhere(); }));
}

TEST_P(HelperProcessTest, ARefusedGrabIsReportedWithExitCodeOne) {
  ASSERT_FALSE(exe.empty()) << GetParam() << " must name the program";
  KeyCounter holder;
  ASSERT_FALSE(holder.keyboard_held_elsewhere());
  // The test client takes the keyboard first and keeps it.
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  free(xcb_grab_keyboard_reply(
      connection,
      xcb_grab_keyboard(connection, 0, screen->root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr));
  const std::string ready = (dir.root() / "ready.txt").string();
  auto helper = spawner->spawn(exe, {"--halv-keyboard-hook-helper", ready, "1"});
  ASSERT_TRUE(helper);
  auto exit = wait_exit(**helper);
  xcb_disconnect(connection);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1);
  EXPECT_EQ(fakes::read_text(ready),
            "err:Failed to install helper low-level keyboard hook: the keyboard is grabbed by another X client "
            "(AlreadyGrabbed)");
}

INSTANTIATE_TEST_SUITE_P(Programs, HelperProcessTest, ::testing::Values("TOVANTA_KEYBOARD_HELPER", "TOVANTA_EXE"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace tovanta::input_blocker::testing
