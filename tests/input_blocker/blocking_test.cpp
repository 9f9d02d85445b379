// The blocking commands through the dispatcher, on the fake shell, fake shortcuts, fake helper processes and fake
// time: each path of enable, update and disable with its roll-back, and the releases that must leave nothing
// behind.

#include <gtest/gtest.h>

#include <algorithm>

#include "input_blocker/blocker_fixture.h"
#include "input_blocker/hook_helper.h"

namespace tovanta::input_blocker::testing {
namespace {

// Runs the enable, update and disable commands by name with JSON arguments and reads their text
// replies: "null" for success, "rejected: ..." for a failure. After a reply the tests look at the
// traces it left in the shared state, the spawner's children, the held shortcuts, the open window
// labels and the printed lines, so a right answer with wrong side effects still fails. Fake time
// stands still unless a test advances it, so labels and file names that hold the time can be
// worked out beside the command. Releases end in expect_released, which checks each layer
// separately.
Json enable_args(bool touch, bool mouse, bool keyboard, bool focus, bool lock) {
  // Sends all five keys even when false, because enable rejects a call that lacks one. Update
  // takes partial objects, so its tests build them by hand.
  return {{"blockTouch", touch},
          {"blockMouse", mouse},
          {"blockKeyboard", keyboard},
          {"focusMode", focus},
          {"lockScreen", lock}};
}

class BlockingTest : public BlockerTest {
 protected:
  bool printed(std::string_view line) {
    const auto all = recorded_lines();
    // Recorded lines keep their line break, and the whole line has to match: a prefix of a printed
    // line does not count.
    return std::find(all.begin(), all.end(), std::string(line) + "\n") != all.end();
  }
  std::size_t count_printed(std::string_view line) {
    const auto all = recorded_lines();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), std::string(line) + "\n"));
  }
  // Empty means no options are held at all. Options with every flag false are still a value, as
  // the first test shows.
  std::optional<InputBlockerOptions> stored() { return state->current_options; }

  // Nothing of a block is left: no helper, shortcut, focus thread, blocker or status window, or options.
  void expect_released() {
    EXPECT_EQ(spawner->running(), 0u);
    EXPECT_FALSE(*state->hook_helper_active);
    EXPECT_TRUE(shortcuts->held().empty());
    EXPECT_TRUE(state->blocking_shortcuts.get().empty());
    EXPECT_FALSE(*state->keyboard_blocking);
    // Status window labels begin with this prefix too, so one check covers both kinds of window.
    EXPECT_TRUE(open_labels("input-blocker-").empty());
    EXPECT_TRUE(state->blocker_labels->get().empty());
    EXPECT_TRUE(state->status_labels->get().empty());
    EXPECT_FALSE(stored());
    EXPECT_FALSE(state->blocked);
    EXPECT_EQ(command("input_blocker_is_blocked"), "false");
    stop_focus_thread();
  }
};

TEST_F(BlockingTest, EnableWithNothingBlockedStoresTheOptionsOnly) {
  ASSERT_EQ(command("input_blocker_enable", enable_args(false, false, false, false, false)), "null");
  EXPECT_TRUE(
      printed("[InputBlocker] Enable: touch=false, mouse=false, keyboard=false, focusMode=false, lockScreen=false"));
  EXPECT_TRUE(printed("[InputBlocker] Input blocking enabled on 2 monitor(s)"));
  EXPECT_TRUE(open_labels("input-blocker").empty());
  EXPECT_TRUE(spawner->children().empty());
  EXPECT_TRUE(shortcuts->held().empty());
  EXPECT_TRUE(stored());
  // Blocked means that an enable went through, not that some input is held: five false flags open
  // no window and start no helper, yet the answer is true.
  EXPECT_EQ(command("input_blocker_is_blocked"), "true");
}

TEST_F(BlockingTest, EnableWithTheKeyboardStartsEveryLayerAndDisableEndsThem) {
  ASSERT_EQ(command("input_blocker_enable", enable_args(true, false, true, false, false)), "null");
  ASSERT_EQ(spawner->children().size(), 1u);
  const auto& helper = *spawner->children()[0];
  EXPECT_EQ(helper.program, "/opt/tovanta/tovanta-keyboard-helper");
  ASSERT_EQ(helper.args.size(), 3u);
  EXPECT_EQ(helper.args[0], "--halv-keyboard-hook-helper");
  // The name is worked out after the command returned and still matches, since fake time has not
  // moved since the start.
  EXPECT_EQ(helper.args[1], (dir.root() / ready_file_name(kPid, unix_time_nanos_string(clock))).string());
  EXPECT_EQ(helper.args[2], "4242");
  EXPECT_FALSE(std::filesystem::exists(helper.args[1]));  // read and deleted
  EXPECT_TRUE(printed("[InputBlocker] Keyboard hook helper installed"));
  EXPECT_EQ(shortcuts->held().size(), 31u);
  EXPECT_TRUE(focus->running());
  EXPECT_EQ(open_labels("input-blocker-status-").size(), 2u);

  // A second enable while blocked changes the options in place.
  ASSERT_EQ(command("input_blocker_enable", enable_args(false, true, true, false, false)), "null");
  EXPECT_TRUE(printed("[InputBlocker] Already blocked, updating options only"));
  // Counted rather than looked for, because the first enable already printed this line once.
  EXPECT_EQ(count_printed("[InputBlocker] Input blocking enabled on 2 monitor(s)"), 1u);
  EXPECT_EQ(spawner->children().size(), 1u);  // the keyboard stayed on: no new helper

  ASSERT_EQ(command("input_blocker_disable"), "null");
  EXPECT_TRUE(printed("[InputBlocker] Input blocking disabled"));
  // The focus thread waits on fake time, so one interval has to pass before it can notice the
  // release; joining without the advance could wait forever.
  clock.advance(kFocusInterval);
  focus->join();
  EXPECT_EQ(count_printed("[InputBlocker] Focus thread stopped"), 1u);
  expect_released();
  // Disabling twice is a success with a message, not an error.
  ASSERT_EQ(command("input_blocker_disable"), "null");
  EXPECT_TRUE(printed("[InputBlocker] Not blocked, nothing to do"));
}

TEST_F(BlockingTest, UpdateMergesIntoTheStoredOptions) {
  // With no stored options there is nothing to merge into: the command succeeds, but stores
  // nothing and so cannot begin a block.
  ASSERT_EQ(command("input_blocker_update_options", {{"blockTouch", true}}), "null");
  EXPECT_TRUE(printed("[InputBlocker] No options to update (not blocked)"));
  EXPECT_FALSE(stored());

  ASSERT_EQ(command("input_blocker_enable", enable_args(true, false, false, false, false)), "null");
  const auto blockers_before = state->blocker_labels->get();
  ASSERT_EQ(command("input_blocker_update_options"), "null");  // re-applies: the same windows stay
  EXPECT_TRUE(printed("[InputBlocker] Options updated"));
  EXPECT_EQ(state->blocker_labels->get(), blockers_before);
  // The values are positional: touch comes first, the lock screen fifth and the locale texts last.
  EXPECT_EQ(stored(), (InputBlockerOptions{true, false, false, false, false, std::nullopt}));
  EXPECT_TRUE(spawner->children().empty());

  // lockScreen alone turns the keyboard on and keeps the rest.
  ASSERT_EQ(command("input_blocker_update_options", {{"lockScreen", true}, {"blockMouse", nullptr}}), "null");
  // The third value, the keyboard, stays false although the helper runs and the shortcuts are
  // held. The lock screen implies the keyboard block without writing it into the options, which is
  // what lets the next update end it.
  EXPECT_EQ(stored(), (InputBlockerOptions{true, false, false, false, true, std::nullopt}));
  EXPECT_EQ(spawner->running(), 1u);
  EXPECT_EQ(shortcuts->held().size(), 31u);
  EXPECT_TRUE(state->lock_screen_windows);
  EXPECT_TRUE(open_labels("input-blocker-status-").empty());

  // Touch stays blocked here; only the keyboard layers go, as nothing but the lock screen asked
  // for them.
  ASSERT_EQ(command("input_blocker_update_options", {{"lockScreen", false}}), "null");
  EXPECT_EQ(spawner->running(), 0u);
  EXPECT_TRUE(shortcuts->held().empty());
  EXPECT_FALSE(*state->keyboard_blocking);
}

TEST_F(BlockingTest, AHelperFailureFromIdleCleansUpEverything) {
  // The fake helper's answer: the part after "err:" becomes the text of the rejection.
  spawner->ready_text = "err:boom";
  EXPECT_EQ(command("input_blocker_enable", enable_args(true, false, true, false, false)), "rejected: boom");
  EXPECT_TRUE(printed("[InputBlocker] Cleaning up after keyboard hook start failure"));
  EXPECT_FALSE(printed("[InputBlocker] Input blocking enabled on 2 monitor(s)"));
  expect_released();
}

TEST_F(BlockingTest, AHelperFailureWhileBlockedBringsTheOldOptionsAndWindowsBack) {
  ASSERT_EQ(command("input_blocker_enable", enable_args(true, false, false, false, false)), "null");
  // Set only after the first enable, which blocks touch alone and needs no helper. The second one
  // asks for the keyboard and fails there.
  spawner->ready_text = "err:boom";
  EXPECT_EQ(command("input_blocker_enable", enable_args(false, false, true, false, true)), "rejected: boom");
  EXPECT_EQ(stored(), (InputBlockerOptions{true, false, false, false, false, std::nullopt}));
  EXPECT_TRUE(state->blocked);
  EXPECT_FALSE(state->lock_screen_windows);  // the transparent form again
  // A lock screen has no status windows, so finding one for each of the two monitors shows that
  // the touch form is back.
  EXPECT_EQ(open_labels("input-blocker-status-").size(), 2u);
  EXPECT_EQ(state->blocker_labels->get().size(), 2u);
  EXPECT_TRUE(shortcuts->held().empty());
  EXPECT_EQ(spawner->running(), 0u);

  // The same roll-back through an update.
  EXPECT_EQ(command("input_blocker_update_options", {{"blockKeyboard", true}}), "rejected: boom");
  EXPECT_EQ(stored(), (InputBlockerOptions{true, false, false, false, false, std::nullopt}));
  EXPECT_TRUE(shortcuts->held().empty());
  EXPECT_EQ(open_labels("input-blocker-status-").size(), 2u);
}

TEST_F(BlockingTest, ReleasesAfterTheFocusIndicatorTurnedTheKeyboardOn) {
  ASSERT_EQ(command("input_blocker_show_focus_indicator"), "null");
  ASSERT_EQ(command("input_blocker_update_options", {{"blockKeyboard", true}}), "null");
  // The focus indicator stores options without setting this flag, which is why the update above
  // had something to merge into.
  EXPECT_FALSE(state->blocked);
  EXPECT_EQ(spawner->running(), 1u);
  EXPECT_EQ(shortcuts->held().size(), 31u);
  EXPECT_TRUE(*state->keyboard_blocking);

  ASSERT_EQ(command("input_blocker_disable"), "null");
  // A disable that went by the blocked flag alone would stop here and leave the helper running
  // with 31 shortcuts held.
  EXPECT_FALSE(printed("[InputBlocker] Not blocked, nothing to do"));
  EXPECT_TRUE(printed("[InputBlocker] Input blocking disabled"));
  expect_released();
}

TEST_F(BlockingTest, ReleasesAfterAnEnableThatFailedAtItsStatusWindows) {
  // The failure is tied to one label, that of the first status window. It has to be set before the
  // command, with the clock at the same time.
  app.creation_failures[status_window_label(kPid, unix_time_nanos_string(clock), 0)] = "no room";
  EXPECT_EQ(command("input_blocker_enable", enable_args(true, false, true, false, false)),
            "rejected: Failed to create blocker status window: no room");
  EXPECT_FALSE(state->blocked);
  EXPECT_EQ(command("input_blocker_is_blocked"), "false");
  // This failure does not roll back: blocker windows and options remain while the blocked flag is
  // false, so the disable below has to clear them on their account.
  EXPECT_EQ(state->blocker_labels->get().size(), 2u);
  EXPECT_TRUE(stored());

  ASSERT_EQ(command("input_blocker_disable"), "null");
  EXPECT_TRUE(printed("[InputBlocker] Input blocking disabled"));
  expect_released();
}

TEST_F(BlockingTest, ArgumentsAreDecodedStrictly) {
  EXPECT_EQ(command("input_blocker_enable", {{"blockTouch", true}}),
            "rejected: invalid args `blockMouse` for command `input_blocker_enable`: command input_blocker_enable "
            "missing required key blockMouse");
  // Finding the text at position 0 makes this a prefix check; the rest of the message is left
  // open.
  EXPECT_EQ(
      command("input_blocker_update_options", {{"blockTouch", "yes"}}).rfind("rejected: invalid args `blockTouch`", 0),
      0u);
  // Both calls were turned down while their arguments were decoded, before either command printed
  // a line.
  EXPECT_TRUE(recorded_lines().empty());
}

}  // namespace
}  // namespace tovanta::input_blocker::testing
