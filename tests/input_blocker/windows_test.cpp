// Blocker and status windows on every monitor: made, kept, replaced and closed, and never left behind by a call
// that fails part-way.

#include <gtest/gtest.h>

#include "input_blocker/blocker_fixture.h"

namespace tovanta::input_blocker::testing {
namespace {

using namespace std::chrono_literals;

constexpr InputBlockerOptions kTouch{.block_touch = true};
// A status label does not begin with this prefix, because the two kinds part right after
// "input-blocker-". Looking up open windows by one prefix therefore never counts windows of the
// other kind.
constexpr std::string_view kBlockers = "input-blocker-4242-";
constexpr std::string_view kStatuses = "input-blocker-status-4242-";

TEST_F(BlockerTest, TwoMonitorsWithTouch) {
  ASSERT_TRUE(blockers(kTouch));
  ASSERT_TRUE(statuses(kTouch));

  const std::vector<std::string> expected_blockers{"input-blocker-4242-0", "input-blocker-4242-1"};
  EXPECT_EQ(state->blocker_labels->get(), expected_blockers);
  EXPECT_EQ(open_labels(kBlockers), expected_blockers);
  EXPECT_FALSE(state->lock_screen_windows);
  // A status label carries the clock's time as well as the monitor index, so the expected text
  // must be built from the same clock before it moves. Blocker labels hold only the index, which
  // is why theirs can be written out in full.
  const std::string nanos = unix_time_nanos_string(clock);
  const std::vector<std::string> expected_statuses{"input-blocker-status-4242-" + nanos + "-0",
                                                   "input-blocker-status-4242-" + nanos + "-1"};
  EXPECT_EQ(state->status_labels->get(), expected_statuses);
  // The whole log is compared, so an extra line from making the status windows would fail here
  // too.
  EXPECT_EQ(recorded_lines(),
            (std::vector<std::string>{"[InputBlocker] Creating blocker for monitor 0: 1920x1080 at (0, 0)\n",
                                      "[InputBlocker] Creating blocker for monitor 1: 1280x1024 at (1920, 0)\n"}));

  // The second monitor is the one inspected because its x of 1920 is not zero: a window placed
  // without its monitor's offset would pass on monitor 0 and fail here.
  auto blocker = app.fake_window("input-blocker-4242-1");
  EXPECT_EQ(blocker->definition.title, "Input Blocked");
  EXPECT_EQ(blocker->definition.x, 1920);
  EXPECT_EQ(blocker->definition.size.width, 1280);
  EXPECT_TRUE(blocker->definition.transparent);
  EXPECT_TRUE(blocker->definition.input_only);  // draws nothing where the display has input-only windows
  EXPECT_EQ(blocker->definition.opacity, kTransparentBlockerOpacity);
  EXPECT_FALSE(blocker->definition.background_color);
  EXPECT_TRUE(blocker->definition.override_redirect);
  EXPECT_TRUE(blocker->always_on_top);
  EXPECT_GE(blocker->raise_count, 1);
  EXPECT_FALSE(blocker->ignore_cursor_events);
  EXPECT_NE(page_of(blocker->label()).find("<span>터치 차단 중</span>"), std::string::npos);

  auto status = app.fake_window(expected_statuses[1]);
  EXPECT_EQ(status->definition.title, "Input Block Status");
  // Monitor 1 is 1280x1024 at (1920, 0), so the window starts 24 pixels in from its left edge, at
  // 1944, and 140 pixels above its bottom edge, at 884.
  EXPECT_EQ(status->definition.x, 1920 + 24);
  EXPECT_EQ(status->definition.y, 1024 - 140);
  EXPECT_EQ(status->definition.size.width, 360);
  EXPECT_FALSE(status->definition.transparent);  // status windows are opaque
  EXPECT_FALSE(status->definition.focus);
  EXPECT_TRUE(status->ignore_cursor_events);
  EXPECT_NE(page_of(status->label()).find("<div class=\"blocking-message\">터치 차단 중</div>"), std::string::npos);
}

TEST_F(BlockerTest, AddingTheKeyboardKeepsBlockersAndReplacesStatusWindows) {
  ASSERT_TRUE(blockers(kTouch));
  ASSERT_TRUE(statuses(kTouch));
  const auto first_blockers = open_labels(kBlockers);
  const auto first_statuses = state->status_labels->get();
  auto first_window = app.fake_window("input-blocker-4242-0");
  // Set by hand because a new blocker already has this flag off. Only by turning it on first can
  // the later check show that the second call resets it on a window it keeps.
  first_window->ignore_cursor_events = true;
  const auto made = app.created.size();

  // The time is part of each status label. Without this step the second set would get the same
  // labels as the first, and the check that the lists differ could not hold.
  clock.advance(1ms);
  const InputBlockerOptions both{.block_touch = true, .block_keyboard = true};
  ASSERT_TRUE(blockers(both));
  ASSERT_TRUE(statuses(both));

  EXPECT_EQ(state->blocker_labels->get(), first_blockers);
  EXPECT_EQ(app.fake_window("input-blocker-4242-0"), first_window);  // the same window, not a new one
  EXPECT_FALSE(first_window->ignore_cursor_events);                  // and it takes input again
  EXPECT_EQ(app.created.size(), made + 2);                           // only two new status windows
  const auto second_statuses = state->status_labels->get();
  EXPECT_NE(second_statuses, first_statuses);
  // Comparing the open windows with the new list also proves that the first two status windows are
  // closed, as they would otherwise still appear under this prefix.
  EXPECT_EQ(open_labels(kStatuses), second_statuses);
  EXPECT_NE(page_of(second_statuses[0]).find("터치/키보드 차단 중"), std::string::npos);
}

TEST_F(BlockerTest, LockScreenRebuildsOpaqueBlockersWithoutStatusWindows) {
  ASSERT_TRUE(blockers(kTouch));
  ASSERT_TRUE(statuses(kTouch));
  // The window is held before the second call because its label is reused: a lookup afterwards
  // finds the new window, and the old one could no longer be checked for being destroyed.
  auto transparent = app.fake_window("input-blocker-4242-0");

  const InputBlockerOptions lock{.lock_screen = true};
  ASSERT_TRUE(blockers(lock));
  ASSERT_TRUE(statuses(lock));

  EXPECT_TRUE(transparent->destroyed);
  auto opaque = app.fake_window("input-blocker-4242-0");  // the label of the closed window, reused
  ASSERT_TRUE(opaque);
  EXPECT_NE(opaque, transparent);
  EXPECT_FALSE(opaque->definition.transparent);
  EXPECT_FALSE(opaque->definition.input_only);
  EXPECT_FALSE(opaque->definition.opacity);
  EXPECT_EQ(opaque->definition.background_color, "#000");  // black before its page paints
  EXPECT_TRUE(state->lock_screen_windows);
  const std::string page = page_of(opaque->label());
  EXPECT_NE(page.find("<div class=\"lock-title\">화면 잠금 중</div>"), std::string::npos);
  EXPECT_TRUE(state->status_labels->get().empty());
  EXPECT_TRUE(open_labels(kStatuses).empty());
}

TEST_F(BlockerTest, NothingWantedClosesEverything) {
  ASSERT_TRUE(blockers(kTouch));
  ASSERT_TRUE(statuses(kTouch));
  ASSERT_TRUE(blockers({}));
  // Empty options are a request to close, not an error, so both calls must report success. The
  // last check looks at all windows of the app, whatever their label.
  ASSERT_TRUE(statuses({}));
  EXPECT_TRUE(state->blocker_labels->get().empty());
  EXPECT_TRUE(state->status_labels->get().empty());
  EXPECT_TRUE(app.windows().empty());
}

TEST_F(BlockerTest, MonitorLeftOfThePrimaryKeepsItsNegativePosition) {
  app.monitor_list = {monitor_at(-1280, -200, 1280, 1024)};
  ASSERT_TRUE(blockers(kTouch));
  ASSERT_TRUE(statuses(kTouch));
  auto blocker = app.fake_window("input-blocker-4242-0");
  EXPECT_EQ(blocker->definition.x, -1280);
  EXPECT_EQ(blocker->definition.y, -200);
  auto status = app.fake_window(state->status_labels->get()[0]);
  // The offsets are added to the signed origin: x is -1280 + 24 = -1256 and y is -200 + 1024 - 140
  // = 684. Clamping the origin to zero would move the window off this monitor.
  EXPECT_EQ(status->definition.x, -1280 + 24);
  EXPECT_EQ(status->definition.y, -200 + 1024 - 140);
}

TEST_F(BlockerTest, EmptyMonitorListMakesNoWindow) {
  app.monitor_list.clear();
  ASSERT_TRUE(blockers(kTouch));
  ASSERT_TRUE(statuses(kTouch));
  EXPECT_TRUE(app.windows().empty());
  EXPECT_TRUE(state->blocker_labels->get().empty());
}

// A window that fails at the second monitor: the call leaves no window of its own and an empty list, so nothing
// is left on screen that no command could close.
TEST_F(BlockerTest, FailureAtTheSecondMonitorLeavesNoWindowOfTheCall) {
  // One way of making a window per monitor: the label whose creation is made to fail, the call
  // that runs into it, and the two places where a leftover could show, the list in the state and
  // the open windows under the prefix.
  struct Case {
    const char* kind;
    std::string failing_label;
    std::string expected_error;
    std::function<Status()> call;
    std::function<std::vector<std::string>()> list;
    std::string_view prefix;
  };
  // Read once for all cases, which works because the clock does not move in this test, so the
  // labels predicted here are the ones the calls will use.
  const std::string nanos = unix_time_nanos_string(clock);
  const Case cases[] = {
      {"blocker", "input-blocker-4242-1", "Failed to create blocker window: boom", [this] { return blockers(kTouch); },
       [this] { return state->blocker_labels->get(); }, kBlockers},
      {"status", status_window_label(kPid, nanos, 1), "Failed to create blocker status window: boom",
       [this] { return statuses(kTouch); }, [this] { return state->status_labels->get(); }, kStatuses},
      {"notice", notice_window_label(kPid, nanos, 1), "Failed to create input control notice window: boom",
       [this] {
         // A command answers with text, so it is turned back into a Status: "null" means success,
         // and otherwise "rejected: " is cut off, leaving an error that compares like those of the
         // direct calls.
         const auto reply = command("input_blocker_show_notice", {{"message", "hi"}});
         return reply == "null" ? Status{} : Status(fail(reply.substr(std::string("rejected: ").size())));
       },
       [this] { return state->notice_labels->get(); }, "input-control-notice-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    // Assigned, not added to, so the failure set for the case before no longer applies.
    app.creation_failures = {{c.failing_label, "boom"}};
    const auto made_before = app.created.size();
    auto result = c.call();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected_error);
    EXPECT_EQ(app.created.size(), made_before + 1);  // monitor 0 was made ...
    EXPECT_TRUE(app.created.back()->destroyed);      // ... and closed again
    EXPECT_TRUE(open_labels(c.prefix).empty());
    EXPECT_TRUE(c.list().empty());
  }
  EXPECT_EQ(threads->running(), 0u);  // no notice thread for a failed notice
}

// A failure after the old blocker windows were closed: the list no longer names them.
TEST_F(BlockerTest, FailedReplacementForgetsTheClosedWindows) {
  ASSERT_TRUE(blockers(kTouch));
  // Set only after the first call has made its windows, since that call uses the same label. The
  // lock screen needs other windows, so the old ones are closed first, and then the very first new
  // one fails.
  app.creation_failures = {{"input-blocker-4242-0", "boom"}};
  ASSERT_FALSE(blockers({.lock_screen = true}));
  EXPECT_TRUE(state->blocker_labels->get().empty());
  // No lock screen window exists after the failure, so the flag must not claim one. The retry
  // below then has to build both windows from nothing.
  EXPECT_FALSE(state->lock_screen_windows);
  EXPECT_TRUE(app.windows().empty());
  app.creation_failures.clear();
  ASSERT_TRUE(blockers({.lock_screen = true}));
  EXPECT_EQ(open_labels(kBlockers).size(), 2u);
}

}  // namespace
}  // namespace tovanta::input_blocker::testing
