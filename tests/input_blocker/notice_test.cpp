// The input-control notice on its thread and fake time, and the focus indicator commands.

#include <gtest/gtest.h>

#include "input_blocker/blocker_fixture.h"

namespace tovanta::input_blocker::testing {
namespace {

using namespace std::chrono_literals;

// Sends the notice and focus indicator commands and compares their answers, the labels kept in the
// state, the open fake windows and the page text. A command that succeeds answers "null". Notice
// threads sleep on fake time, which pass() moves one interval at a time. Their closing work is
// posted to the app, so a test shuts the threads down and then runs the posted work before it
// expects the windows to be gone.
class NoticeTest : public BlockerTest {
 protected:
  // Lets `sleepers` notice threads pass `steps` of their 120 ms sleeps.
  void pass(int steps, std::size_t sleepers) {
    for (int i = 0; i < steps; ++i) {
      // The threads must be asleep before time moves. A thread that began its sleep after the
      // advance would miss that step, and the step counts in the tests would no longer match its
      // deadline.
      clock.wait_for_pending(sleepers);
      clock.advance(kNoticeRaiseInterval);
      app.run_posted();
    }
  }
};

TEST_F(NoticeTest, ShowsOnEveryMonitorAndClosesAfterItsTime) {
  ASSERT_EQ(command("input_blocker_show_notice", {{"message", "제어 <시작> & 끝"}}), "null");
  const auto labels = state->notice_labels->get();
  // The clock has not moved since the command, so the same nanosecond text can be computed again.
  // A label is built from the process id, this time and the monitor's index.
  const std::string nanos = unix_time_nanos_string(clock);
  ASSERT_EQ(labels,
            (std::vector<std::string>{notice_window_label(kPid, nanos, 0), notice_window_label(kPid, nanos, 1)}));
  auto window = app.fake_window(labels[1]);
  EXPECT_EQ(window->definition.title, "Input Control Notice");
  // The notice is 420 by 96 and centred on the second monitor, which begins at x 1920 and measures
  // 1280 by 1024: x is 1920 + 430 = 2350, y is 464.
  EXPECT_EQ(window->definition.x, 1920 + (1280 - 420) / 2.0);
  EXPECT_EQ(window->definition.y, (1024 - 96) / 2.0);
  EXPECT_TRUE(window->ignore_cursor_events);
  EXPECT_FALSE(window->definition.focus);
  EXPECT_NE(page_of(labels[0]).find("<div class=\"notice\">제어 &lt;시작&gt; &amp; 끝</div>"), std::string::npos);

  pass(21, 1);  // 2.52 s: still shown, and raised on every pass
  EXPECT_EQ(open_labels("input-control-notice-"), labels);
  EXPECT_GE(window->raise_count, 20);
  pass(1, 1);  // 2.64 s: past the deadline
  // Ending the threads first means the closing they posted is already queued when run_posted() is
  // called.
  threads->shut_down();
  app.run_posted();
  EXPECT_TRUE(open_labels("input-control-notice-").empty());
  EXPECT_TRUE(state->notice_labels->get().empty());
}

TEST_F(NoticeTest, ASecondNoticeReplacesTheFirstAndOutlivesItsThread) {
  ASSERT_EQ(command("input_blocker_show_notice", {{"message", "one"}}), "null");
  const auto first = state->notice_labels->get();
  // 8 steps of 120 ms are 960 ms. The moved clock also gives the second notice different labels.
  pass(8, 1);  // about 1 s later
  ASSERT_EQ(command("input_blocker_show_notice", {{"message", "two"}}), "null");
  const auto second = state->notice_labels->get();
  ASSERT_NE(second, first);
  for (const auto& label : first) EXPECT_FALSE(app.fake_window(label)) << label;  // closed at once
  EXPECT_EQ(open_labels("input-control-notice-"), second);

  // The first thread has now made 8 + 14 = 22 steps, or 2.64 s, and ends. That is why two sleepers
  // are awaited here and one afterwards. The second thread is at 14 steps and reaches 21 with the
  // next call.
  pass(14, 2);  // the first thread reaches its deadline and leaves the newer list alone
  pass(7, 1);   // 2.52 s into the second notice
  EXPECT_EQ(state->notice_labels->get(), second);
  EXPECT_EQ(open_labels("input-control-notice-"), second);
  pass(1, 1);
  threads->shut_down();
  app.run_posted();
  EXPECT_TRUE(open_labels("input-control-notice-").empty());
  EXPECT_TRUE(state->notice_labels->get().empty());
}

TEST_F(NoticeTest, MessageIsRequired) {
  EXPECT_EQ(command("input_blocker_show_notice"),
            "rejected: invalid args `message` for command `input_blocker_show_notice`: command "
            "input_blocker_show_notice missing required key message");
}

TEST_F(BlockerTest, ShowFocusWithoutOptionsShowsTheFocusRowOnly) {
  ASSERT_EQ(command("input_blocker_show_focus_indicator"), "null");
  const auto labels = state->status_labels->get();
  ASSERT_EQ(labels.size(), 2u);
  const std::string page = page_of(labels[0]);
  EXPECT_NE(page.find("<span class=\"focus-label\">AI Focus</span>"), std::string::npos);
  // The pattern stops before the closing quote, so it would also find a message row that carries a
  // second class.
  EXPECT_EQ(page.find("<div class=\"blocking-message"), std::string::npos);
  EXPECT_FALSE(state->blocked);
  EXPECT_TRUE(state->blocker_labels->get().empty());
  EXPECT_EQ(state->current_options, (InputBlockerOptions{.focus_mode = true}));
}

// The lock screen option is put straight into the state. The command still succeeds and merges the
// focus mode and label into those options, but opens no windows.
TEST_F(BlockerTest, ShowFocusUnderLockScreenKeepsTheLabelWithoutStatusWindows) {
  state->current_options = InputBlockerOptions{.lock_screen = true};
  ASSERT_EQ(command("input_blocker_show_focus_indicator", {{"label", "집중 모드"}}), "null");
  EXPECT_TRUE(state->status_labels->get().empty());
  EXPECT_TRUE(open_labels("input-blocker-status-").empty());
  ASSERT_TRUE(state->current_options && state->current_options->locale_texts);
  EXPECT_TRUE(state->current_options->focus_mode);
  EXPECT_EQ(state->current_options->locale_texts->ai_focus_label, "집중 모드");
}

// A null label counts as no label: the options compared at the end hold no locale texts. Hiding
// clears the focus mode and leaves the keyboard option, so the status windows stay open with its
// message.
TEST_F(BlockerTest, HideFocusWhileTheKeyboardIsBlockedKeepsTheMessage) {
  state->current_options = InputBlockerOptions{.block_keyboard = true};
  ASSERT_EQ(command("input_blocker_show_focus_indicator", {{"label", nullptr}}), "null");
  ASSERT_EQ(command("input_blocker_hide_focus_indicator"), "null");
  const auto labels = state->status_labels->get();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(open_labels("input-blocker-status-"), labels);
  const std::string page = page_of(labels[0]);
  EXPECT_NE(page.find("<div class=\"blocking-message\">키보드 차단 중</div>"), std::string::npos);
  EXPECT_EQ(page.find("focus-row"), page.find("focus-row {"));  // the style only, no row
  EXPECT_EQ(state->current_options, (InputBlockerOptions{.block_keyboard = true}));
}

// Focus mode was the one option set, so hiding it leaves nothing to show and the stored options
// are reset, not kept with every flag false.
TEST_F(BlockerTest, HideFocusWithNothingBlockedClosesTheStatusWindows) {
  ASSERT_EQ(command("input_blocker_show_focus_indicator"), "null");
  ASSERT_EQ(open_labels("input-blocker-status-").size(), 2u);
  ASSERT_EQ(command("input_blocker_hide_focus_indicator"), "null");
  EXPECT_FALSE(state->current_options);
  EXPECT_TRUE(state->status_labels->get().empty());
  EXPECT_TRUE(open_labels("input-blocker-status-").empty());
}

}  // namespace
}  // namespace tovanta::input_blocker::testing
