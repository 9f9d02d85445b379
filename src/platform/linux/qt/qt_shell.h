#pragma once
// The desktop shell on Qt WebEngine. Pages of the application come from an in-memory custom scheme (secure,
// CORS-enabled) answered by `assets`; all windows share one web profile, so they share local storage. Every page
// of the application's origin gets the shell's script API (`window.__ORVEL__`) and the IPC bridge; pages of any
// other origin get neither, and whatever reaches the bridge from them is refused and logged.
//
// Construct it on the main thread, which becomes the UI thread. Qt types stay inside the implementation.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.h"
#include "config/asset_table.h"
#include "config/page_origin.h"
#include "core/json.h"
#include "core/result.h"
#include "core/startup_trace.h"
#include "ipc/request.h"
#include "platform/capture_exclusions.h"
#include "platform/shell.h"

namespace tovanta::platform::qt {

// Answers the request path of a page, script or picture ("/index.html", "/assets/a.js?x=1").
using AssetSource = std::function<Result<config::AssetResponse>(std::string_view path)>;
// Takes every IPC request of the application's pages on the UI thread; answers through the request's reply handle.
using IpcHandler = std::function<bool(ipc::IpcRequest)>;

// The framework's side of the pages ("plugin:<plugin>|<command>" calls and their per-page state). UI thread.
struct FrameworkHooks {
  // Admits and answers one framework call of the page `page_url` in the window `label`: `reply` gets the answer
  // on the UI thread, during the call or later.
  std::function<void(const std::string& label, const std::string& page_url, const std::string& command,
                     const Json& args, std::function<void(Result<Json>)> reply)>
      call;
  // The window `label` started a new document.
  std::function<void(const std::string& label)> page_started;
  // The window `label` is gone.
  std::function<void(const std::string& label)> window_gone;
  // Delivers an event to the pages' framework listeners: to every listener of `event` when `target` is empty,
  // else to those of no label and those of `target`.
  std::function<void(const std::string& event, const std::string& target, const std::string& payload_json)> deliver;
  // Something happened to the window `label` ("orvel://resized", "orvel://moved", "orvel://focus",
  // "orvel://blur", "orvel://scale-change"), with its payload as JSON text.
  std::function<void(const std::string& label, const std::string& event, const std::string& payload_json)> window_event;
};

struct ShellOptions {
  config::PageOrigin origin = config::shell_page_origin();
  std::vector<config::WindowDefinition> windows;  // created by create_configured_windows()
  AssetSource assets;
  // Where the web profile keeps local storage, cookies and cache; empty: in memory only.
  std::optional<std::string> data_folder;
  std::string application_name = "Tovanta";
  // The windows kept out of the application's own screen capture; a window leaves it when it closes.
  std::shared_ptr<CaptureExclusions> capture_exclusions;
  // Start-up steps of the shell (windows shown, the asset table's answers) for the start-up benchmark; off if null.
  std::shared_ptr<const StartupTrace> trace;
};

class QtShell final : public Shell {
 public:
  // `argc` and `argv` must outlive the shell. Fails when a shell already exists in this process.
  static Result<std::unique_ptr<QtShell>> create(ShellOptions options, int& argc, char** argv);
  ~QtShell() override;

  // Installs the handler of IPC requests; calls before it are answered "Command {} not found".
  void set_ipc_handler(IpcHandler handler);
  // Installs the framework's handling; before it, framework calls go to the IPC handler.
  void set_framework(FrameworkHooks hooks);
  // Sends a framework event to the page of the window `label`, for the page's listener `handler` (UI thread).
  void deliver_framework_event(const std::string& label, const std::string& event, const std::string& payload_json,
                               std::uint64_t handler);
  // A page's event for the native listeners: they hear events to everyone, not those to one window (UI thread).
  void relay_page_event(const std::string& source, const std::string& event, const std::string& payload_json,
                        const std::string& target);

  // Opens or closes the developer tools of the window `label`'s page, where its definition allows them (UI thread).
  Status toggle_devtools(std::string_view label);

  AppHandle& app() override;
  // Hidden configured windows are made without their page; load_deferred_pages() (or showing the window, or 15 s)
  // loads it, so that start-up gives the main page the machine to itself.
  Status create_configured_windows() override;
  void load_deferred_pages();
  int run() override;

  struct Impl;

 private:
  explicit QtShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Lets the event loop run until `done` holds or `limit` has passed; returns whether `done` held. For tests that
// drive the shell from the main thread without run().
bool pump_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace tovanta::platform::qt
