#pragma once
// Evaluates a script in a page and waits for its value, for the Qt tests that drive the shell from the main thread.
// Main thread only.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "platform/linux/qt/qt_shell.h"
#include "platform/webview.h"

namespace tovanta::testing {

// The script's completion value, "eval failed: …" when the page could not run it, or "no answer" after `limit`.
// The answer goes to a holder the callback shares, so an answer that arrives after the wait gave up writes into a
// live object, not into a stack frame that is gone.
inline Json eval_in_page(platform::WebView& view, const std::string& script, std::chrono::milliseconds limit) {
  auto value = std::make_shared<std::optional<Result<Json>>>();
  view.eval(script, [value](Result<Json> result) { *value = std::move(result); });
  if (!platform::qt::pump_events_until([&] { return value->has_value(); }, limit)) return "no answer";
  return **value ? ***value : Json("eval failed: " + (*value)->error());
}

}  // namespace tovanta::testing
