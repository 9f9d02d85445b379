#pragma once
// The running application as commands see it: its windows by label, events to and from the pages, the UI thread
// and exit. The desktop shell implements it; commands receive it through the IPC dispatcher.
//
// Threads: window and web view look-up and creation, monitors and listener callbacks belong to the UI thread (the main
// thread that runs the event loop). emit, emit_to, listen, unlisten, post_to_ui, is_ui_thread and exit may be called
// from any thread and never wait for the UI thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/events.h"
#include "platform/geometry.h"
#include "platform/webview.h"
#include "platform/window.h"

namespace tovanta::config {
struct WindowDefinition;
}  // namespace tovanta::config

namespace tovanta::platform {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // UI thread. The window with this label, or null.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // UI thread. Every window, in creation order.
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // UI thread. Creates a window from its definition; its page is a key of the asset table ("index.html") or an
  // absolute address. Fails with "a window with label `{}` already exists" for a label in use.
  virtual Result<std::shared_ptr<Window>> create_window(const config::WindowDefinition& definition) = 0;

  // UI thread. The web view with this label among all web views: a window's page under the window's label, a
  // child web view under its own; null when none has it.
  virtual std::shared_ptr<WebView> webview(std::string_view label) = 0;
  // UI thread. The child web view with this label, or null.
  virtual std::shared_ptr<ChildWebView> child_webview(std::string_view label) = 0;
  // UI thread. Creates a child web view in the window `window_label` and starts loading its address. Fails with
  // "window not found: {}", "a webview with label `{}` already exists" or the address's refusal.
  virtual Result<std::shared_ptr<ChildWebView>> create_child_webview(std::string_view window_label,
                                                                     const ChildWebViewOptions& options) = 0;

  // UI thread. The monitors of the desktop; the primary one, when the system names one.
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;

  // To the pages of every window, and to the native listeners of `name`.
  virtual void emit(std::string_view name, EventPayload payload) = 0;
  // To the pages of the window `label` only; nothing when no such window exists.
  virtual void emit_to(std::string_view label, std::string_view name, EventPayload payload) = 0;
  // An application-wide listener: hears what the pages emit to everyone and what native code passes to emit().
  // The handler runs on the UI thread.
  virtual ListenerId listen(std::string_view name, EventHandler handler) = 0;
  virtual void unlisten(ListenerId id) = 0;

  // Runs `work` on the UI thread later, in posting order. False (and `work` dropped) once the event loop has
  // ended.
  virtual bool post_to_ui(std::function<void()> work) = 0;
  // post_to_ui as a handle of its own, for threads that may outlive this object (a fetcher's, say): it holds the
  // shell's queue, not the shell, and drops what is posted once the event loop has ended.
  virtual std::function<bool(std::function<void()>)> ui_poster() = 0;
  virtual bool is_ui_thread() const = 0;

  // UI thread. Empties the HTTP caches of the application's and the in-app browser's web profiles; storage and
  // cookies stay (the pages clear their own storage).
  virtual void clear_web_caches() = 0;

  // Ends the event loop; the process then exits with `code`. The loop also ends, with 0, when the last window is
  // destroyed.
  virtual void exit(int code) = 0;
};

}  // namespace tovanta::platform
