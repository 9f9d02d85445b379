// Keyboard blocking on fakes and fake time: accelerators, the blocking shortcuts, the switch with a failing
// helper, and the focus thread.

#include "input_blocker/keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "input_blocker/blocker_fixture.h"

namespace tovanta::input_blocker::testing {
namespace {

using namespace std::chrono_literals;

// Runs accelerator parsing, shortcut registration, the blocking switch and the focus thread
// against the fixture's fakes, and reads the results from log lines, held shortcuts, spawned
// children and fake windows. The tests share a context from keyboard_context() and the fixture's
// state, whose flags the focus thread reads. Fake time moves only when a test advances it, so
// tests that step the thread keep one order: wait until it sleeps, then advance the clock or run
// the work it posted. Changing that order would race with the thread.
TEST(AcceleratorTest, ParsesTheShellSyntax) {
  struct Case {
    std::string_view text;
    std::string expected;  // fakes::accelerator_text of the result, or the error text
  };
  const Case cases[] = {
      {"F1", "F1"},
      {"F12", "F12"},
      {"CommandOrControl+A", "Ctrl+A"},
      {"CommandOrControl+Tab", "Ctrl+Tab"},
      {"Alt+Escape", "Alt+Escape"},
      {"alt+f4", "Alt+F4"},
      {"CmdOrCtrl+Shift+Super+z", "Ctrl+Shift+Super+Z"},
      {"", "invalid accelerator ``: empty part"},
      {"Ctrl+", "invalid accelerator `Ctrl+`: empty part"},
      {"Ctrl", "invalid accelerator `Ctrl`: no key"},
      {"A+Ctrl", "invalid accelerator `A+Ctrl`: the key must come last"},
      {"Ctrl+Bogus", "invalid accelerator `Ctrl+Bogus`: unknown key `Bogus`"},
      {"F25", "invalid accelerator `F25`: unknown key `F25`"},
      {"F01", "invalid accelerator `F01`: unknown key `F01`"},
  };
  // A parse gives either an accelerator or an error text, so one expected string covers both
  // outcomes. Modifiers match in any letter case and come back in one spelling: "alt+f4" gives
  // "Alt+F4".
  for (const auto& c : cases) {
    auto parsed = platform::parse_accelerator(c.text);
    EXPECT_EQ(parsed ? fakes::accelerator_text(*parsed) : parsed.error(), c.expected) << c.text;
  }
  // Each blocking text must parse. The size fixed here is the number that later tests count from:
  // 31 held, or 30 after one refusal.
  for (const auto text : blocking_shortcut_texts()) EXPECT_TRUE(platform::parse_accelerator(text)) << text;
  EXPECT_EQ(blocking_shortcut_texts().size(), 31u);
}

class KeyboardTest : public BlockerTest {
 protected:
  // Keeps the recorded order, so a test can compare a sequence of related lines while other log
  // lines lie between them.
  std::vector<std::string> lines_containing(std::string_view part) {
    std::vector<std::string> out;
    for (const auto& line : recorded_lines()) {
      if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
  }
};

// The refusal is keyed by the parsed spelling "Ctrl+C", while the log and the state use the source
// text "CommandOrControl+C". One refusal does not stop the loop: 31 texts less one leaves 30.
TEST_F(KeyboardTest, ARefusedShortcutIsReportedAndTheRestRegistered) {
  shortcuts->refusals["Ctrl+C"] = "the key combination is held by another X client (BadAccess)";
  const auto context = keyboard_context();
  register_blocking_shortcuts(context, *state);
  EXPECT_EQ(recorded_lines(),
            (std::vector<std::string>{
                "[InputBlocker] Registering keyboard blocking shortcuts...\n",
                "[InputBlocker] Could not register CommandOrControl+C: the key combination is held by another X "
                "client (BadAccess)\n",
                "[InputBlocker] Registered 30 keyboard shortcuts\n"}));
  const auto registered = state->blocking_shortcuts.get();
  ASSERT_EQ(registered.size(), 30u);
  EXPECT_EQ(registered.front(), "F1");
  EXPECT_EQ(std::count(registered.begin(), registered.end(), "CommandOrControl+C"), 0);
  EXPECT_EQ(shortcuts->held().size(), 30u);

  // Drops the registration lines, so the next comparison sees the two unregister calls alone.
  lines.clear();
  unregister_blocking_shortcuts(context, *state);
  unregister_blocking_shortcuts(context, *state);  // nothing left: both lines, no change
  EXPECT_EQ(recorded_lines(), (std::vector<std::string>{"[InputBlocker] Unregistering keyboard blocking shortcuts...\n",
                                                        "[InputBlocker] All keyboard shortcuts unregistered\n",
                                                        "[InputBlocker] Unregistering keyboard blocking shortcuts...\n",
                                                        "[InputBlocker] All keyboard shortcuts unregistered\n"}));
  EXPECT_TRUE(shortcuts->held().empty());
  EXPECT_TRUE(state->blocking_shortcuts.get().empty());
}

// The helper answers through its ready text, and the part after "err:" becomes the error of the
// switch. A failed start has to leave everything as it was: no shortcuts, no flags set, no focus
// thread.
TEST_F(KeyboardTest, AHelperFailureLeavesNoShortcut) {
  spawner->ready_text = "err:boom";
  const auto context = keyboard_context();
  EXPECT_EQ(run(set_keyboard_blocking(context, *state, false, true)), Status(fail("boom")));
  EXPECT_TRUE(shortcuts->held().empty());
  EXPECT_TRUE(state->blocking_shortcuts.get().empty());
  // One child was spawned and none still runs, so the failed helper was started and then ended,
  // not skipped.
  EXPECT_EQ(spawner->children().size(), 1u);
  EXPECT_EQ(spawner->running(), 0u);
  EXPECT_FALSE(*state->hook_helper_active);
  EXPECT_FALSE(*state->keyboard_blocking);
  EXPECT_FALSE(focus->running());
}

// The last two arguments are the old and the new setting. The decision rests on them: (true, true)
// does nothing here although nothing was blocked before.
TEST_F(KeyboardTest, TheSwitchActsOnlyOnAChange) {
  const auto context = keyboard_context();
  EXPECT_TRUE(run(set_keyboard_blocking(context, *state, true, true)));
  EXPECT_TRUE(run(set_keyboard_blocking(context, *state, false, false)));
  EXPECT_TRUE(recorded_lines().empty());
  EXPECT_TRUE(spawner->children().empty());

  ASSERT_TRUE(run(set_keyboard_blocking(context, *state, false, true)));
  EXPECT_EQ(shortcuts->held().size(), 31u);
  EXPECT_EQ(spawner->running(), 1u);
  EXPECT_TRUE(focus->running());
  // Turning off releases the shortcuts and ends the helper before the call returns. The focus
  // thread is not checked, since it notices the cleared flag on its next pass.
  ASSERT_TRUE(run(set_keyboard_blocking(context, *state, true, false)));
  EXPECT_TRUE(shortcuts->held().empty());
  EXPECT_EQ(spawner->running(), 0u);
  EXPECT_FALSE(*state->keyboard_blocking);
}

TEST_F(KeyboardTest, OnlyTheFirstBlockerTakesTheFocusAndTheStatusWindowsStayOnTop) {
  const InputBlockerOptions options{true, false, true, false, false, std::nullopt};
  ASSERT_TRUE(blockers(options));
  ASSERT_TRUE(statuses(options));
  const auto blocker_labels = state->blocker_labels->get();
  const auto status_labels = state->status_labels->get();
  ASSERT_EQ(blocker_labels.size(), 2u);
  ASSERT_EQ(status_labels.size(), 2u);
  auto first = app.fake_window(blocker_labels[0]);
  auto second = app.fake_window(blocker_labels[1]);
  // Opening the windows may already have focused or raised them. The flags are cleared and the
  // counts saved, so the checks below measure what the thread adds.
  first->focused = false;
  second->focused = false;
  const int first_focus = first->focus_count;
  const int second_focus = second->focus_count;
  std::vector<int> status_raises;
  for (const auto& label : status_labels) status_raises.push_back(app.fake_window(label)->raise_count);

  start_focus_thread(keyboard_context(), *state);
  // Without this wait, run_posted() could run before the thread has posted its first pass, and the
  // focus count would not have moved.
  clock.wait_for_pending(1);  // the first pass is posted and the thread sleeps
  app.run_posted();
  EXPECT_EQ(first->focus_count, first_focus + 1);
  EXPECT_TRUE(first->focused);
  EXPECT_TRUE(first->always_on_top);

  clock.advance(kFocusInterval);  // focused now: a second pass raises it but does not focus it again
  clock.wait_for_pending(1);
  app.run_posted();
  EXPECT_EQ(first->focus_count, first_focus + 1);
  EXPECT_EQ(second->focus_count, second_focus);
  for (std::size_t i = 0; i < status_labels.size(); ++i) {
    auto window = app.fake_window(status_labels[i]);
    // Two passes have run, so each status window was raised twice more, even though the second
    // pass gave no focus.
    EXPECT_EQ(window->raise_count, status_raises[i] + 2) << status_labels[i];
    EXPECT_TRUE(window->visible);
  }

  // The thread ends one pass after its flag is cleared.
  *state->keyboard_blocking = false;
  // The thread sleeps on fake time, so it needs this advance to wake and see the flag. Without it
  // the join would never return.
  clock.advance(kFocusInterval);
  focus->join();
  EXPECT_FALSE(focus->running());
  EXPECT_EQ(recorded_lines().back(), "[InputBlocker] Focus thread stopped\n");
}

TEST_F(KeyboardTest, AStartWithinAStoppingPassWaitsForTheOldThread) {
  const auto context = keyboard_context();
  start_focus_thread(context, *state);
  clock.wait_for_pending(1);
  *state->keyboard_blocking = false;
  // The old thread is asleep: the new start joins it before it sets the flag again.
  auto restart = std::async(std::launch::async, [&] { start_focus_thread(context, *state); });
  // These 20 ms are real time. A timeout means the new start is still waiting for the old thread,
  // which cannot wake until the clock advances.
  EXPECT_EQ(restart.wait_for(20ms), std::future_status::timeout);
  clock.advance(kFocusInterval);
  restart.get();
  // Waits until the new thread sleeps, so it has completed its start before the log lines are
  // compared.
  clock.wait_for_pending(1);
  EXPECT_EQ(lines_containing("Focus thread"),
            (std::vector<std::string>{"[InputBlocker] Focus thread started\n", "[InputBlocker] Focus thread stopped\n",
                                      "[InputBlocker] Focus thread started\n"}));
  // A start that joined the running thread here would hang, because nothing advances the clock any
  // more.
  start_focus_thread(context, *state);  // it runs: nothing happens
  EXPECT_EQ(lines_containing("Focus thread").size(), 3u);
}

}  // namespace
}  // namespace tovanta::input_blocker::testing
