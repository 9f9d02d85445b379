/*
 * Starts the helper process that holds the keyboard, waits for its answer and ends it. A start
 * first tries the recorded child; failing that, it spawns a new one, records it and polls a ready
 * file until the text is "ok", an error or the deadline passes. The record and the
 * hook_helper_active flag in the shared state are what a later start or stop works from.
 */
#include "input_blocker/hook_helper.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/text.h"
#include "input_blocker/pages.h"

namespace tovanta::input_blocker {

namespace {

// None means the file could not be opened or read, while an empty file gives an empty string; the
// polling loop treats both as "no answer yet".
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

// Returns a view into the argument, which must outlive it. For " ok\n" the first kept index is 1
// and the last is 2, so two characters remain; text of whitespace alone gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

// The error_code overload keeps a failed removal from throwing; a file that does not exist is no
// error either.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Looks at the recorded helper: true when it still runs and can be reused. A helper that ended, or that cannot be
// inspected, is reported and forgotten.
bool reuse_live_helper(const KeyboardContext& context, InputBlockerState& state) {
  return state.hook_helper.modify([&](std::shared_ptr<HookHelperProcess>& record) {
    if (!record) {
      *state.hook_helper_active = false;
      return false;
    }
    // Three outcomes: an error means the child could not be inspected, an empty value that it is
    // still running, and a filled one that it has ended with that status.
    auto polled = record->child->try_wait();
    if (polled && !*polled) return true;
    context.blocker.write_stdout(
        polled
            ? fmt::format("[InputBlocker] Keyboard hook helper exited unexpectedly: {}\n", exit_status_text(**polled))
            : fmt::format("[InputBlocker] Failed to inspect keyboard hook helper: {}\n", polled.error()));
    record.reset();
    return false;
  });
}

}  // namespace

std::string exit_status_text(const platform::ChildExit& exit) {
  if (!exit.code) return fmt::format("signal: {} ({})", exit.signal, exit.signal_name);
  const auto code = *exit.code;
  // Casting to 32 bits gives negative codes their unsigned form: -1 prints as 0xffffffff, whereas
  // 1 prints as plain 1.
  if (code < 0 || (code & 0x80000000LL) != 0) return fmt::format("exit code: 0x{:x}", static_cast<std::uint32_t>(code));
  return fmt::format("exit code: {}", code);
}

std::string ready_file_name(std::uint32_t process_id, std::string_view nanos) {
  return fmt::format("halvorn_keyboard_hook_ready_{}_{}.txt", process_id, nanos);
}

async::Task<Status> start_keyboard_hook_helper(const KeyboardContext& context, InputBlockerState& state) {
  const auto& blocker = context.blocker;
  if (*state.hook_helper_active && reuse_live_helper(context, state)) co_return Status{};

  auto folder = blocker.temp_folder();
  if (!folder) co_return fail(folder.error());
  // The process id and the time in the name keep this start from reading the answer meant for
  // another one.
  const auto ready = *folder / ready_file_name(blocker.process_id, unix_time_nanos_string(*blocker.clock));
  remove_quietly(ready);

  auto& spawner = *context.keyboard.spawner;
  auto executable = spawner.current_executable();
  if (!executable) co_return fail("Failed to resolve current executable: " + executable.error());
  const auto helper = std::filesystem::path(*executable).parent_path() / kHookHelperExecutable;
  // The order of the arguments is a contract with hook_helper_arguments, which expects the switch,
  // then the ready file, then the parent's process id.
  auto child = spawner.spawn(helper.string(),
                             {std::string(kHookHelperSwitch), ready.string(), std::to_string(blocker.process_id)});
  if (!child) co_return fail("Failed to start keyboard hook helper: " + child.error());
  auto record = std::make_shared<HookHelperProcess>(HookHelperProcess{std::move(*child)});
  // A record left by a racing start is forgotten here, not ended: it is not known to be ours to end.
  state.hook_helper.set(std::move(record));
  *state.hook_helper_active = true;

  auto& clock = context.runtime.clock();
  // With a poll every 25 ms, 2 s allows about 80 reads before giving up.
  const auto deadline = clock.now() + kReadyTimeout;
  for (;;) {
    if (clock.now() >= deadline) {
      // The silent helper is killed, since it might otherwise take the keyboard after the caller
      // was told that the start failed.
      stop_keyboard_hook_helper(state);
      co_return fail("Keyboard hook helper install timed out");
    }
    const auto text = read_text(ready);
    // An empty file is one the helper has created but not yet filled.
    if (!text || trim(*text).empty()) {
      co_await context.runtime.sleep_for(kReadyPollInterval);
      continue;
    }
    // Removed before the answer is judged, so success and failure both leave no file behind; the
    // text has already been copied.
    remove_quietly(ready);
    std::string_view answer = trim(*text);
    if (answer == "ok") {
      blocker.write_stdout("[InputBlocker] Keyboard hook helper installed\n");
      co_return Status{};
    }
    // The helper is ended before its error is handed on. "err:no access" becomes "no access"; an
    // answer with neither form is returned whole as the error.
    stop_keyboard_hook_helper(state);
    while (answer.starts_with("err:")) answer.remove_prefix(4);
    co_return fail(std::string(answer));
  }
}

void stop_keyboard_hook_helper(InputBlockerState& state) {
  // Swapping the record out inside modify means that of two simultaneous stops only one gets the
  // child, and the kill and reap happen after modify has returned.
  auto taken =
      state.hook_helper.modify([](std::shared_ptr<HookHelperProcess>& record) { return std::exchange(record, {}); });
  if (taken && taken->child) taken->child->kill_and_reap();
  *state.hook_helper_active = false;
}

}  // namespace tovanta::input_blocker
