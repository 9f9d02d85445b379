#pragma once
// Inside the Qt shell: the application handle over QApplication, the shared web profile and the window registry.

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEngineProfile>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.h"
#include "platform/app_handle.h"
#include "platform/linux/qt/qt_shell.h"

namespace tovanta::platform::qt {

class QtChildWebView;
class QtWindow;

// Work posted to the UI thread from any thread. Closed when the event loop ends; posts after that are dropped.
class UiQueue {
 public:
  explicit UiQueue(QObject* receiver) : receiver_(receiver) {}
  bool post(std::function<void()> work);
  void close();

 private:
  std::mutex mutex_;
  QObject* receiver_;
  bool open_ = true;
};

struct QtShell::Impl final : public AppHandle {
  ShellOptions options;
  std::unique_ptr<QApplication> application;
  QWebEngineProfile* profile = nullptr;
  std::unique_ptr<QObject> ui_receiver;
  std::shared_ptr<UiQueue> queue;
  std::thread::id ui_thread;
  QString script_template;  // the script API with the web channel client, placeholders still open
  QString browser_script;   // window.chrome.webview.postMessage for child web views

  std::mutex ipc_mutex;
  IpcHandler ipc;
  FrameworkHooks framework;  // UI thread

  std::vector<std::shared_ptr<QtWindow>> window_list;
  // While the configured windows are made: a hidden one waits with its page until the main page is ready
  // (load_deferred_pages), so its page does not compete with the first screen.
  bool defer_hidden_pages = false;
  // Counts the documents that application windows have started. A window keeps the count at its current
  // document's start; a reply or event begun at a lower count belonged to a document that is gone.
  std::atomic<std::uint64_t> document_epoch{0};
  std::vector<std::shared_ptr<QtChildWebView>> child_list;
  // Outside sites in child web views: one persistent profile apart from the application's, made on first use.
  QWebEngineProfile* browser = nullptr;

  struct Listener {
    ListenerId id;
    std::string name;
    std::shared_ptr<EventHandler> handler;
  };
  std::mutex listeners_mutex;
  std::vector<Listener> listeners;
  std::atomic<ListenerId> next_listener_id{1};

  ~Impl() override;

  // Starts loading the pages that hidden configured windows held back. Safe to repeat. UI thread.
  void load_deferred_pages();

  // AppHandle
  std::shared_ptr<Window> window(std::string_view label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::shared_ptr<Window>> create_window(const config::WindowDefinition& definition) override;
  std::shared_ptr<WebView> webview(std::string_view label) override;
  std::shared_ptr<ChildWebView> child_webview(std::string_view label) override;
  Result<std::shared_ptr<ChildWebView>> create_child_webview(std::string_view window_label,
                                                             const ChildWebViewOptions& options) override;
  std::vector<Monitor> monitors() override;
  std::optional<Monitor> primary_monitor() override;
  void emit(std::string_view name, EventPayload payload) override;
  void emit_to(std::string_view label, std::string_view name, EventPayload payload) override;
  ListenerId listen(std::string_view name, EventHandler handler) override;
  void unlisten(ListenerId id) override;
  bool post_to_ui(std::function<void()> work) override;
  std::function<bool(std::function<void()>)> ui_poster() override {
    return [queue = queue](std::function<void()> work) { return queue->post(std::move(work)); };
  }
  bool is_ui_thread() const override;
  void clear_web_caches() override;
  void exit(int code) override;

  // For windows and their bridges (UI thread).
  std::shared_ptr<QtWindow> find_window(std::string_view label) const;
  bool is_app_origin(const std::string& origin) const;
  QString page_script(const std::string& label) const;
  bool dispatch_ipc(ipc::IpcRequest request);
  // The payload is parsed only when a native listener of `name` exists.
  void notify_listeners(const std::string& name, const std::string& payload_text, const std::string& source);
  void window_closed(QtWindow& window);
  std::shared_ptr<QtChildWebView> find_child(std::string_view label) const;
  QWebEngineProfile* browser_profile();
  void child_closed(QtChildWebView& child);
  void destroy_all_windows();
};

}  // namespace tovanta::platform::qt
