/*
 * Checks how the command line selects the role of the process, and how the optional parent process
 * number is parsed. Both tests run a table of inputs against expected results.
 */
#include "app/process_mode.h"

#include <gtest/gtest.h>

namespace tovanta::app {
namespace {

// One row: the command line and the expected choice. The defaults let rows without a ready file or
// parent number leave them out, and these are then checked to be absent.
struct ModeCase {
  std::vector<std::string> args;
  ProcessMode mode;
  std::optional<std::string> ready_file = std::nullopt;
  std::optional<std::uint32_t> parent_pid = std::nullopt;
};

TEST(ProcessMode, CommandLineChoosesTheMode) {
  // The argument after "--autoconnect-room" is skipped as its value, so a watcher switch counts
  // only after it. The watcher switch wins over both helper switches, in whatever order they
  // stand. The keyboard helper counts only as the first argument; its next two are the ready file
  // and the parent number, and a bad number such as "-1" drops only the number.
  const std::vector<ModeCase> cases = {
      {{"tovanta"}, ProcessMode::main_app},
      {{"tovanta", "--halvorn-watcher"}, ProcessMode::watcher},
      // A room code is never a switch, whatever it reads.
      {{"tovanta", "--autoconnect-room", "--halvorn-watcher"}, ProcessMode::main_app},
      {{"tovanta", "--autoconnect-room", "--halvorn-watcher-helper"}, ProcessMode::main_app},
      {{"tovanta", "--autoconnect-room", "X", "--halvorn-watcher"}, ProcessMode::watcher},
      {{"tovanta", "--halvorn-watcher-helper", "--halvorn-watcher"}, ProcessMode::watcher},
      {{"tovanta", "--halvorn-watcher-helper"}, ProcessMode::watcher_helper},
      {{"tovanta", "x", "--halvorn-watcher-helper"}, ProcessMode::watcher_helper},
      {{"tovanta", "--halv-keyboard-hook-helper", "--halvorn-watcher"}, ProcessMode::watcher},
      {{"tovanta", "--halv-keyboard-hook-helper"}, ProcessMode::keyboard_hook_helper},
      {{"tovanta", "--halv-keyboard-hook-helper", "/tmp/ready", "+42"},
       ProcessMode::keyboard_hook_helper,
       "/tmp/ready",
       42},
      {{"tovanta", "--halv-keyboard-hook-helper", "/tmp/ready", "-1"}, ProcessMode::keyboard_hook_helper, "/tmp/ready"},
      {{"tovanta", "--autoconnect-room", "7", "--halv-keyboard-hook-helper"}, ProcessMode::main_app},
      // Exact and case-sensitive over the whole argument.
      {{"tovanta", "--HALVORN-WATCHER"}, ProcessMode::main_app},
      {{"tovanta", "--halvorn-watcher="}, ProcessMode::main_app},
      {{"tovanta", " --halv-keyboard-hook-helper"}, ProcessMode::main_app},
  };
  for (const auto& c : cases) {
    const auto choice = choose_process_mode(c.args);
    // Names the command line in the report of each failed check below.
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(choice.mode, c.mode);
    EXPECT_EQ(choice.ready_file, c.ready_file);
    EXPECT_EQ(choice.parent_pid, c.parent_pid);
  }
}

TEST(ProcessMode, ParseOptionalU32) {
  // One optional '+' and then decimal digits only, up to 4294967295; one more overflows and gives
  // none. Leading zeros are allowed ("007" is 7), while spaces, any '-' and a sign without digits
  // are refused.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint32_t>>> cases = {
      {"42", 42},
      {"+42", 42},
      {"0", 0},
      {"007", 7},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"1a", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(parse_optional_u32(text), expected) << text.value_or("<absent>");
  }
}

}  // namespace
}  // namespace tovanta::app
