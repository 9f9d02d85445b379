/*
 * Runs the application's windows, web views and event traffic on one Qt event loop.
 * QtShell::create builds the application object, the scripts and the web profile in a fixed order;
 * windows are then created, run() turns the loop, and ~Impl takes it all down in reverse
 * dependence. Other threads reach the loop through UiQueue, which refuses work once closed. Events
 * go to the framework hook and to native listeners, IPC requests to one replaceable handler.
 * Closed windows and child views are released on a later turn of the loop, never inside their own
 * close call.
 */
#include "platform/linux/qt/qt_shell.h"

#include <fmt/format.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QTimer>
#include <QTranslator>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <algorithm>
#include <chrono>

#include "core/log.h"
#include "platform/linux/qt/asset_scheme.h"
#include "platform/linux/qt/child_webview.h"
#include "platform/linux/qt/qt_window.h"
#include "platform/linux/qt/shell_impl.h"

// The script API lives in this library's Qt resources.
static void init_shell_resources() { Q_INIT_RESOURCE(shell_scripts); }

namespace tovanta::platform::qt {

namespace {

constexpr std::string_view kQtShellTarget = "Tovanta::platform::qt::shell";
// How long create_configured_windows lets held-back pages wait before a timer loads them.
constexpr std::chrono::milliseconds kDeferredPagesLimit{15'000};
// Claimed by QtShell::create, given back when create fails after reading a script and by ~Impl, so
// one shell at a time can exist in the process.
std::atomic<bool> shell_exists{false};

Result<QString> read_resource(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return fail(fmt::format("cannot read {}", path.toStdString()));
  return QString::fromUtf8(file.readAll());
}

// Turns text into a quoted, escaped script literal: main becomes "main" with its quotes.
// Placeholders filled this way must therefore stand in the script without quotes of their own.
QString js_string(const std::string& text) { return QString::fromStdString(json_text(Json(text))); }

// Qt's own dialogs (the file chooser, message boxes) speak the machine's language, or the interface's default,
// Korean, where the machine names none that Qt translates (a "C" locale); English is what they are written in.
void install_qt_translations(QApplication& application) {
  const QLocale machine = QLocale::system();
  if (machine.language() == QLocale::English) return;
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  auto* translator = new QTranslator(&application);
  // Each load looks for a file named after the locale, such as qtbase_de for German. The Korean
  // load runs only when the first finds nothing.
  if (translator->load(machine, QStringLiteral("qtbase"), QStringLiteral("_"), folder) ||
      translator->load(QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("qtbase"), QStringLiteral("_"),
                       folder)) {
    application.installTranslator(translator);
    return;
  }
  log::warn(kQtShellTarget, "[shell] no Qt translations in {}: Qt's dialogs stay in English", folder.toStdString());
  delete translator;
}

}  // namespace

// ---- UiQueue ------------------------------------------------------------------------------------------------------

bool UiQueue::post(std::function<void()> work) {
  // Held until the job is queued, so once close() has returned no post can still be touching
  // receiver_, and the receiver may be deleted.
  std::lock_guard lock(mutex_);
  if (!open_) return false;
  // An exception must not unwind through the event loop: the job is logged and dropped, and whatever it owned (a
  // reply handle, a sender) answers its waiter as it goes.
  auto guarded = [work = std::move(work)] {
    try {
      work();
    } catch (const std::exception& e) {
      log::error(kQtShellTarget, "a job on the UI thread failed: {}", e.what());
    } catch (...) {
      log::error(kQtShellTarget, "a job on the UI thread failed");
    }
  };
  // Queued even when called on the UI thread: the job never runs inside post, and jobs keep the
  // order in which they were posted.
  QMetaObject::invokeMethod(receiver_, std::move(guarded), Qt::QueuedConnection);
  return true;
}

void UiQueue::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

// ---- QtShell::Impl ------------------------------------------------------------------------------------------------

QtShell::Impl::~Impl() {
  // The order matters. Closing the queue first makes other threads' posts fail before their
  // receiver goes. Child views go before the windows, and resetting the receiver also frees closed
  // windows still held by a queued `keep`. Only then are no pages left on the profiles, which must
  // outlive their pages, and the application object goes after all of them.
  queue->close();
  child_list.clear();
  destroy_all_windows();
  ui_receiver.reset();  // drops work still queued for the UI thread
  delete browser;       // after every page of it
  delete profile;
  application.reset();
  shell_exists = false;
}

void QtShell::Impl::destroy_all_windows() {
  // The list is emptied before the windows die, so a window_closed call made during their
  // destruction finds nothing and returns.
  auto doomed = std::move(window_list);
  window_list.clear();
  doomed.clear();
}

std::shared_ptr<QtWindow> QtShell::Impl::find_window(std::string_view label) const {
  const auto it = std::ranges::find_if(window_list, [label](const auto& w) { return w->label() == label; });
  return it == window_list.end() ? nullptr : *it;
}

std::shared_ptr<Window> QtShell::Impl::window(std::string_view label) { return find_window(label); }

std::vector<std::shared_ptr<Window>> QtShell::Impl::windows() { return {window_list.begin(), window_list.end()}; }

Result<std::shared_ptr<Window>> QtShell::Impl::create_window(const config::WindowDefinition& definition) {
  if (find_window(definition.label)) {
    return fail(fmt::format("a window with label `{}` already exists", definition.label));
  }
  // A page with "://" in it is taken as a full address; any other is a path in the application's
  // origin, so "index.html" is passed on as "/index.html".
  const QUrl url = definition.page.find("://") != std::string::npos
                       ? QUrl(QString::fromStdString(definition.page))
                       : QUrl(QString::fromStdString(options.origin.page_url("/" + definition.page)));
  auto created = std::make_shared<QtWindow>(*this, definition, url);
  // Listed before it is shown, so a lookup by label made while it is being shown already finds it.
  window_list.push_back(created);
  created->show_initially();
  if (options.trace) options.trace->mark(fmt::format("window {} created", definition.label));
  log::debug(kQtShellTarget, "[webview] window {} created with {}", definition.label, url.toString().toStdString());
  return std::shared_ptr<Window>(created);
}

std::shared_ptr<QtChildWebView> QtShell::Impl::find_child(std::string_view label) const {
  const auto it = std::ranges::find_if(child_list, [label](const auto& c) { return c->label() == label; });
  return it == child_list.end() ? nullptr : *it;
}

std::shared_ptr<WebView> QtShell::Impl::webview(std::string_view label) {
  // Windows are searched before child views, so a window wins when both carry the label.
  if (auto window = find_window(label)) return window;
  return find_child(label);
}

std::shared_ptr<ChildWebView> QtShell::Impl::child_webview(std::string_view label) { return find_child(label); }

// The parameter `options` describes the child view and hides the shell's member of the same name.
Result<std::shared_ptr<ChildWebView>> QtShell::Impl::create_child_webview(std::string_view window_label,
                                                                          const ChildWebViewOptions& options) {
  auto window = find_window(window_label);
  // A window can still be listed after its widget is gone; a child view needs the widget, so both
  // are tested.
  if (!window || window->widget() == nullptr) return fail(fmt::format("window not found: {}", window_label));
  // webview() looks through windows and child views, so a child cannot take the label of either.
  if (webview(options.label)) return fail(fmt::format("a webview with label `{}` already exists", options.label));
  const QUrl url(QString::fromStdString(options.url), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return fail(fmt::format("invalid url: {}", options.url));
  auto created = std::make_shared<QtChildWebView>(*this, *window, options, url);
  child_list.push_back(created);
  log::debug(kQtShellTarget, "[webview] child web view {} created in {} with {}", options.label, window_label,
             url.toString().toStdString());
  return std::shared_ptr<ChildWebView>(created);
}

// Made on first use and kept until ~Impl deletes it. With a data folder it is a named profile
// stored under "/Browser", apart from the application's own pages; without one, Qt's unnamed
// profile keeps its data in memory only.
QWebEngineProfile* QtShell::Impl::browser_profile() {
  if (browser != nullptr) return browser;
  if (options.data_folder) {
    browser = new QWebEngineProfile(QStringLiteral("tovanta-browser"));
    browser->setPersistentStoragePath(QString::fromStdString(*options.data_folder + "/Browser"));
    browser->setCachePath(QString::fromStdString(*options.data_folder + "/Browser/cache"));
  } else {
    browser = new QWebEngineProfile();
  }
  // An address the engine cannot load itself is never handed to the desktop's URL handlers.
  browser->settings()->setUnknownUrlSchemePolicy(QWebEngineSettings::DisallowUnknownUrlSchemes);
  browser->installUrlSchemeHandler(QByteArray(kNavigationCommandScheme.data(), kNavigationCommandScheme.size()),
                                   new NavigationCommandSchemeHandler(browser));
  return browser;
}

// Takes a child view off the list while a call from it may still be running. The queued empty job
// holds a reference, so erasing the entry does not destroy the object under its own feet; the job
// lets go on a later turn. A view no longer listed is ignored.
void QtShell::Impl::child_closed(QtChildWebView& closed) {
  const auto it = std::ranges::find_if(child_list, [&](const auto& c) { return c.get() == &closed; });
  if (it == child_list.end()) return;
  QMetaObject::invokeMethod(
      ui_receiver.get(), [keep = *it] {}, Qt::QueuedConnection);
  child_list.erase(it);
}

std::vector<Monitor> QtShell::Impl::monitors() {
  std::vector<Monitor> out;
  for (const QScreen* screen : QGuiApplication::screens()) out.push_back(*monitor_of_screen(screen));
  return out;
}

std::optional<Monitor> QtShell::Impl::primary_monitor() { return monitor_of_screen(QGuiApplication::primaryScreen()); }

void QtShell::Impl::emit(std::string_view name, EventPayload payload) {
  if (!is_valid_event_name(name)) {
    log::error(kQtShellTarget, "[webview] event {} not emitted: invalid name", name);
    return;
  }
  // Name and payload are owned by the job, because the caller's string_view may be gone by the
  // time another thread's event is delivered. On the UI thread delivery happens before emit
  // returns; elsewhere it is queued, and dropped once the queue is closed.
  auto deliver = [this, name = std::string(name), payload = std::move(payload)] {
    if (framework.deliver) framework.deliver(name, "", payload.json_text());
    notify_listeners(name, payload.json_text(), "");
  };
  if (is_ui_thread()) {
    deliver();
  } else {
    queue->post(std::move(deliver));
  }
}

// Goes to the framework hook with the label as target. Unlike emit, it does not call the native
// listeners.
void QtShell::Impl::emit_to(std::string_view label, std::string_view name, EventPayload payload) {
  if (!is_valid_event_name(name)) {
    log::error(kQtShellTarget, "[webview] event {} not emitted: invalid name", name);
    return;
  }
  auto deliver = [this, label = std::string(label), name = std::string(name), payload = std::move(payload)] {
    if (framework.deliver) framework.deliver(name, label, payload.json_text());
  };
  if (is_ui_thread()) {
    deliver();
  } else {
    queue->post(std::move(deliver));
  }
}

// The handler is held by shared_ptr so that notify_listeners can keep it alive while calling it
// without the lock.
ListenerId QtShell::Impl::listen(std::string_view name, EventHandler handler) {
  const ListenerId id = next_listener_id++;
  std::lock_guard lock(listeners_mutex);
  listeners.push_back({id, std::string(name), std::make_shared<EventHandler>(std::move(handler))});
  return id;
}

// An event already being delivered has its own copy of the handler list, so the handler may still
// be called once after this returns.
void QtShell::Impl::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex);
  std::erase_if(listeners, [id](const Listener& l) { return l.id == id; });
}

void QtShell::Impl::notify_listeners(const std::string& name, const std::string& payload_text,
                                     const std::string& source) {
  // Handlers are collected under the lock and called after it is released; otherwise a handler
  // that calls listen or unlisten would deadlock on the mutex.
  std::vector<std::shared_ptr<EventHandler>> handlers;
  {
    std::lock_guard lock(listeners_mutex);
    for (const auto& l : listeners) {
      if (l.name == name) handlers.push_back(l.handler);
    }
  }
  if (handlers.empty()) return;
  // Parsed once for all handlers, and only when there are some. Text that does not parse still
  // reaches them, with a default Json as its payload.
  auto parsed = parse_json(payload_text, DuplicateKeys::allow_last_wins);
  const AppEvent event{name, parsed ? std::move(*parsed) : Json(), source};
  for (const auto& handler : handlers) (*handler)(event);
}

bool QtShell::Impl::post_to_ui(std::function<void()> work) { return queue->post(std::move(work)); }

bool QtShell::Impl::is_ui_thread() const { return std::this_thread::get_id() == ui_thread; }

void QtShell::Impl::clear_web_caches() {
  if (profile != nullptr) profile->clearHttpCache();
  if (browser != nullptr) browser->clearHttpCache();
}

// Queued, so it works from any thread, and a call made before run() takes effect when the loop
// starts. The code becomes the return value of run().
void QtShell::Impl::exit(int code) {
  queue->post([code] { QCoreApplication::exit(code); });
}

bool QtShell::Impl::is_app_origin(const std::string& origin) const { return origin == options.origin.origin(); }

// Works on a copy of the template, so each window gets its own label while script_template keeps
// its placeholders.
QString QtShell::Impl::page_script(const std::string& label) const {
  QString script = script_template;
  script.replace(QStringLiteral("__ORVEL_APP_ORIGIN__"), js_string(options.origin.origin()));
  script.replace(QStringLiteral("__ORVEL_WINDOW_LABEL__"), js_string(label));
  return script;
}

bool QtShell::Impl::dispatch_ipc(ipc::IpcRequest request) {
  // Copied under the lock and called outside it, so a slow handler does not block set_ipc_handler,
  // and replacing the handler does not disturb a call in progress.
  IpcHandler handler;
  {
    std::lock_guard lock(ipc_mutex);
    handler = ipc;
  }
  // Without a handler the request is still answered, with a rejection, so the caller is not left
  // waiting.
  if (!handler) {
    request.reply.reject(fmt::format("Command {} not found", request.command));
    return false;
  }
  return handler(std::move(request));
}

// Takes a window and its child views off the lists after it has closed. The hook hears of it
// first, while the window is still listed. `closed` stays usable after the erase because the
// queued `keep` holds a reference. A second call for the same window finds no entry and does
// nothing.
void QtShell::Impl::window_closed(QtWindow& closed) {
  const auto it = std::ranges::find_if(window_list, [&](const auto& w) { return w.get() == &closed; });
  if (it == window_list.end()) return;
  if (framework.window_gone) framework.window_gone(closed.label());
  // Deleted on the next turn of the loop, outside the close event that got us here.
  QMetaObject::invokeMethod(
      ui_receiver.get(), [keep = *it] {}, Qt::QueuedConnection);
  window_list.erase(it);
  // Its child web views go with it; their widgets are deleted with the window's.
  std::erase_if(child_list, [&](const auto& child) {
    if (child->window_label() != closed.label()) return false;
    QMetaObject::invokeMethod(
        ui_receiver.get(), [keep = child] {}, Qt::QueuedConnection);
    return true;
  });
  log::debug(kQtShellTarget, "[webview] window {} closed", closed.label());
  // The exit is queued behind the jobs that release the closed window and its views, on the same
  // receiver, so they are released before the loop is told to end.
  if (window_list.empty())
    QMetaObject::invokeMethod(
        ui_receiver.get(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

// ---- QtShell ------------------------------------------------------------------------------------------------------

QtShell::QtShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

QtShell::~QtShell() = default;

// Steps here depend on their order: schemes and application attributes come before QApplication,
// and the receiver before the queue that posts to it. A failed step returns with `impl` going out
// of scope, and its destructor undoes what was built.
Result<std::unique_ptr<QtShell>> QtShell::create(ShellOptions options, int& argc, char** argv) {
  if (shell_exists.exchange(true)) return fail("a shell already exists in this process");
  init_shell_resources();

  // Qt WebEngine requires custom schemes to be registered before the application object exists.
  // The static makes this happen once in the process, with the origin of the first call.
  static const bool scheme_registered = [&] {
    register_app_scheme(options.origin);
    register_navigation_command_scheme();
    return true;
  }();
  (void)scheme_registered;

  auto impl = std::make_unique<Impl>();
  // The calling thread becomes the UI thread against which is_ui_thread() compares.
  impl->ui_thread = std::this_thread::get_id();
  // Qt reads this attribute when the application object is made, so it must be set before the next
  // line.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  impl->application = std::make_unique<QApplication>(argc, argv);
  QCoreApplication::setApplicationName(QString::fromStdString(options.application_name));
  // window_closed ends the loop itself when the last window is gone, after the queued clean-up.
  impl->application->setQuitOnLastWindowClosed(false);
  install_qt_translations(*impl->application);
  if (options.trace) options.trace->mark("qt-application");
  impl->ui_receiver = std::make_unique<QObject>();
  impl->queue = std::make_shared<UiQueue>(impl->ui_receiver.get());

  auto channel_client = read_resource(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  auto transport = read_resource(QStringLiteral(":/tovanta/orvel_api.js"));
  auto page_api = read_resource(QStringLiteral(":/tovanta/orvel_page_api.js"));
  auto page_messages = read_resource(QStringLiteral(":/tovanta/page_messages.js"));
  // The parts are used below without further tests, so a missing one ends creation here.
  for (const auto* part : {&channel_client, &transport, &page_api, &page_messages}) {
    if (*part) continue;
    shell_exists = false;
    return fail(part->error());
  }
  // The transport first, then the page API that takes it over, then each plugin's script, which adds its member.
  impl->script_template = transport->replace(QStringLiteral("/*__ORVEL_QWEBCHANNEL__*/"), *channel_client) +
                          QStringLiteral("\n") + *page_api;
  for (const char* plugin :
       {"clipboardManager", "dialog", "fs", "globalShortcut", "http", "notification", "shell", "updater"}) {
    // The name picks the resource: dialog reads :/tovanta/orvel_plugin_dialog.js. One missing
    // plugin script fails the whole creation.
    auto script = read_resource(QStringLiteral(":/tovanta/orvel_plugin_%1.js").arg(QLatin1String(plugin)));
    if (!script) {
      shell_exists = false;
      return fail(script.error());
    }
    impl->script_template += QStringLiteral("\n") + *script;
  }
  impl->browser_script = page_messages->replace(QStringLiteral("/*__PAGE_MESSAGES_QWEBCHANNEL__*/"), *channel_client);

  if (options.data_folder) {
    impl->profile = new QWebEngineProfile(QStringLiteral("tovanta"));
    impl->profile->setPersistentStoragePath(QString::fromStdString(*options.data_folder));
    impl->profile->setCachePath(QString::fromStdString(*options.data_folder + "/cache"));
  } else {
    impl->profile = new QWebEngineProfile();
  }
  // The profile is passed as the handler's parent, so the handler lives as long as the profile
  // that calls it.
  auto* handler = new AssetSchemeHandler(options.origin, options.assets, options.trace, impl->profile);
  impl->profile->installUrlSchemeHandler(QByteArray::fromStdString(options.origin.scheme), handler);
  if (options.trace) options.trace->mark("web-profile");

  // Moved last, because the steps above still read the origin, the data folder and the trace.
  impl->options = std::move(options);
  return std::unique_ptr<QtShell>(new QtShell(std::move(impl)));
}

void QtShell::set_ipc_handler(IpcHandler handler) {
  std::lock_guard lock(impl_->ipc_mutex);
  impl_->ipc = std::move(handler);
}

// No lock guards the hooks, unlike the IPC handler. They are read on the UI thread, so they should
// be set there.
void QtShell::set_framework(FrameworkHooks hooks) { impl_->framework = std::move(hooks); }

// Looks among windows only, not child views; an event for a label that is no longer listed is
// dropped.
void QtShell::deliver_framework_event(const std::string& label, const std::string& event,
                                      const std::string& payload_json, std::uint64_t handler) {
  if (auto window = impl_->find_window(label)) window->deliver_framework_event(event, payload_json, handler);
}

void QtShell::relay_page_event(const std::string& source, const std::string& event, const std::string& payload_json,
                               const std::string& target) {
  // Native listeners hear only page events without a target. `source` is handed on to them, where
  // events from emit carry an empty one.
  if (target.empty()) impl_->notify_listeners(event, payload_json, source);
}

Status QtShell::toggle_devtools(std::string_view label) {
  auto window = impl_->find_window(label);
  if (!window) return fail(fmt::format("window not found: {}", label));
  return window->toggle_devtools();
}

AppHandle& QtShell::app() { return *impl_; }

// Creates the windows marked for creation, in their configured order, and stops at the first
// failure; those made before it stay. The flag is set only during this loop and cleared on both
// ways out, so windows made later are not held back. The timer is bound to ui_receiver, which
// ~Impl deletes, so it cannot fire on a destroyed shell.
Status QtShell::create_configured_windows() {
  impl_->defer_hidden_pages = true;
  for (const auto& definition : impl_->options.windows) {
    if (!definition.create) continue;
    if (auto created = impl_->create_window(definition); !created) {
      impl_->defer_hidden_pages = false;
      return fail(created.error());
    }
  }
  impl_->defer_hidden_pages = false;
  // The held-back pages load on load_deferred_pages(), at the latest when the drag layer's fallback would end.
  QTimer::singleShot(kDeferredPagesLimit, impl_->ui_receiver.get(),
                     [impl = impl_.get()] { impl->load_deferred_pages(); });
  return {};
}

void QtShell::load_deferred_pages() { impl_->load_deferred_pages(); }

// Reached both from the public call and from the timer, so it can run more than once over the same
// windows.
void QtShell::Impl::load_deferred_pages() {
  for (const auto& window : window_list) window->load_deferred_page();
}

int QtShell::run() {
  const int code = impl_->application->exec();
  // From here posts return false, so threads still working learn that their jobs will not run.
  impl_->queue->close();
  return code;
}

// Runs events until `done` holds, and returns false if the limit passes first. `done` is tested
// before the clock, so a condition already met succeeds even with a limit of 0. The clock is read
// only between rounds of events, so one long event handler can overrun the limit.
bool pump_events_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer elapsed;
  elapsed.start();
  QTimer wake;  // so that the wait below returns to test `done` even when nothing else happens
  // Every 20 ms, so a `done` made true by another thread without any event is noticed within about
  // that time.
  wake.start(20);
  while (!done()) {
    if (elapsed.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

}  // namespace tovanta::platform::qt
