/*
 * Runs inside the helper process: parses its command line, takes the keyboard, answers through the
 * ready file and then holds on. The answer is written only after the grab has been tried, because
 * the main side takes "ok" to mean that the keyboard is held.
 */
#include "input_blocker/hook_helper_process.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tovanta::input_blocker {

namespace {

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

std::optional<HookHelperArguments> hook_helper_arguments(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != kHookHelperSwitch) return std::nullopt;
  // Missing trailing arguments become empty optionals instead of reads past the end: with only the
  // switch given, both the ready file and the parent id are absent.
  auto at = [&](std::size_t i) { return i < args.size() ? std::optional<std::string>(args[i]) : std::nullopt; };
  return HookHelperArguments{at(2), parse_optional_u32(at(3))};
}

std::optional<std::uint32_t> parse_optional_u32(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checking after every digit also keeps the 64-bit sum from overflowing on long input.
    // 4294967295 passes, 4294967296 gives none.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

void write_hook_ready_file(const std::optional<std::string>& path, const std::optional<std::string>& error) {
  if (!path) return;
  const std::string text = error ? "err:" + *error : std::string("ok");
  const std::filesystem::path target(*path);
  // Staged beside the target, so the rename stays within one directory and the finished text
  // appears in one step.
  auto staging = target;
  staging += ".tmp";
  {
    std::ofstream out(staging, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text;
    // Closed explicitly so that an error while flushing shows in the stream state; the destructor
    // would hide it and a truncated text could be renamed into place.
    out.close();
    if (!out) {
      remove_quietly(staging);
      return;
    }
  }
  std::error_code failed;
  std::filesystem::rename(staging, target, failed);
  if (failed) remove_quietly(staging);
}

int run_keyboard_hook_helper(platform::KeyboardGrab& grab, const std::optional<std::string>& ready_path,
                             std::optional<std::uint32_t> parent,
                             const std::function<void(std::string_view)>& write_stdout) {
  // Even a failed grab is reported through the ready file, which lets the main side return the
  // reason at once rather than wait for its timeout.
  if (auto grabbed = grab.grab(); !grabbed) {
    write_hook_ready_file(ready_path, "Failed to install helper low-level keyboard hook: " + grabbed.error());
    return 1;
  }
  // The watch is set up before "ok" is written, so a helper that goes on to hold the keyboard
  // already has its parent watched, if it was given one.
  if (parent) {
    if (auto watched = grab.watch_process(*parent); !watched) {
      // Nothing would end a helper whose parent cannot be watched: it reports and quits at once.
      write_stdout("[InputBlocker] Keyboard hook helper could not monitor parent process " + std::to_string(*parent) +
                   ": " + watched.error() + "\n");
      write_hook_ready_file(ready_path, std::nullopt);
      grab.release();
      return 0;
    }
  }
  write_hook_ready_file(ready_path, std::nullopt);
  grab.hold();
  return 0;
}

}  // namespace tovanta::input_blocker
