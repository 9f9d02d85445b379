#pragma once
// The IPC commands of child web views (browser tabs): navigation, history, script evaluation, address and title
// queries, the navigation state, bounds in the window, the preferred colour scheme, autofill, the listeners of
// pop-ups, navigation, shortcuts and page messages, Ctrl+wheel zoom, and the logout blocking switch. Every command
// names its web view by label; the look-up runs over all web views of the application, windows' own pages included.
//
// Threads: the web view commands run on workers of the runtime and carry their web view work to the UI thread
// (run_on_webview); webview_set_logout_blocking runs on the thread that delivers IPC messages.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/async/oneshot.h"
#include "core/async/runtime.h"
#include "core/result.h"
#include "ipc/command_registry.h"
#include "platform/app_handle.h"
#include "platform/ui_thread.h"
#include "platform/webview.h"

namespace tovanta::commands {

// "Webview '{}' not found": the web interface takes a text holding "webview" and "not found" as a closed tab.
std::string webview_not_found_text(std::string_view label);

// The texts of a web view call whose work never ran on the UI thread: the loop could not take it, or dropped it.
struct UiFailureTexts {
  std::string not_taken;
  std::string dropped;
};
UiFailureTexts with_webview_failures();  // "with_webview: {}", "channel recv failed"

namespace detail {

template <class R>
async::Task<R> webview_reply(async::OneShotReceiver<R> receiver, bool taken, UiFailureTexts failures) {
  if (!taken) co_return fail(std::move(failures.not_taken));
  std::optional<R> reply = co_await receiver.receive();
  if (!reply) co_return fail(std::move(failures.dropped));
  co_return std::move(*reply);
}

}  // namespace detail

// Runs `operation` (WebView& -> Result<T> or Status) once on the UI thread with the web view under `label`; the
// task waits for its single reply: the operation's outcome, "Webview '{}' not found" when no web view has the
// label, or one of `failures`. The look-up happens on the UI thread, right before the operation. The work is posted
// at the call, not when the task is first awaited.
//
// Not a coroutine itself: lambdas that capture a coroutine's parameters by copy are miscompiled by GCC 12, so
// operations are built in plain functions and only the wait is a coroutine.
template <class F>
async::Task<std::invoke_result_t<F&, platform::WebView&>> run_on_webview(
    platform::AppHandle& app, std::string label, F operation, UiFailureTexts failures = with_webview_failures()) {
  using R = std::invoke_result_t<F&, platform::WebView&>;
  auto [tx, rx] = async::make_oneshot<R>();
  // Only the posted work holds the sender: work dropped unrun closes the channel and wakes the command.
  auto sender = std::make_shared<async::OneShotSender<R>>(std::move(tx));
  const bool taken =
      app.post_to_ui([&app, label = std::move(label), sender, operation = std::move(operation)]() mutable {
        auto view = app.webview(label);
        if (!view) {
          std::move(*sender).send(R(fail(webview_not_found_text(label))));
          return;
        }
        std::move(*sender).send(operation(*view));
      });
  return detail::webview_reply<R>(std::move(rx), taken, std::move(failures));
}

// The shortest decimal text that reads back as the same double, without exponent ("100", "10.25",
// "1000000000000").
std::string shortest_decimal(double value);

// Registers the eleven web view commands, the three listener commands, webview_register_ctrl_wheel_zoom and
// webview_set_logout_blocking.
void register_webview_commands(ipc::CommandRegistry& commands);

}  // namespace tovanta::commands
