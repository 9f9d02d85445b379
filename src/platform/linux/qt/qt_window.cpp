/*
 * Runs one application window: a web view, its page and the channel to the page's scripts, all set
 * up from a window definition. Qt works in logical pixels while callers and listeners get physical
 * ones, so sizes and positions are converted here in both directions. Native events go from the
 * view to the owning window and on to the framework's hook; top-level navigations pass the page's
 * origin check before a new document is started. Each close ends in one decision, which can refuse
 * it or marks the window closed and hands it to the shell. An input-only window keeps its view
 * hidden and shows a separate X11 window in its place.
 */
#include "platform/linux/qt/qt_window.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QColor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QMoveEvent>
#include <QPalette>
#include <QResizeEvent>
#include <QScreen>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWindow>
#include <cmath>
#include <utility>

#include "config/page_origin.h"
#include "core/log.h"
#include "platform/linux/qt/page_bridge.h"
#include "platform/linux/qt/page_navigation.h"
#include "platform/linux/qt/x11_input_shape.h"

namespace tovanta::platform::qt {

namespace {

constexpr std::string_view kQtWindowTarget = "Tovanta::platform::qt::window";
// The one error text of the calls that return a status or result and find the window gone.
constexpr std::string_view kWindowGone = "the window is closed";

// Rounds to the nearest pixel, so a round trip can shift by one: 301 physical at scale 1.5 is
// 200.67, thus 201 logical, which physical() turns into 302.
int logical(std::int64_t physical, double scale) { return static_cast<int>(std::lround(physical / scale)); }
// Halves round away from zero, on both sides of the origin: 201 at scale 1.5 is 301.5 and gives
// 302, and -201 gives -302.
std::int32_t physical(int logical, double scale) { return static_cast<std::int32_t>(std::lround(logical * scale)); }

// Both rectangles use the screen's own ratio: a screen of 1280x720 logical pixels at 1.5 is
// reported as 1920x1080.
Monitor monitor_of(const QScreen& screen) {
  const double scale = screen.devicePixelRatio();
  auto rect = [scale](const QRect& r) {
    return PhysicalRect{{physical(r.x(), scale), physical(r.y(), scale)},
                        {static_cast<std::uint32_t>(physical(r.width(), scale)),
                         static_cast<std::uint32_t>(physical(r.height(), scale))}};
  };
  return Monitor{screen.name().toStdString(), rect(screen.geometry()), rect(screen.availableGeometry()), scale};
}

// "#rgb", "#rrggbb" or "#rrggbbaa" as CSS writes them; none for anything else.
std::optional<QColor> css_colour(const std::string& text) {
  // Brings the short forms to eight digits first: "#1af" becomes "11aaff", then "11aaffff". Alpha
  // stays last as in CSS; QColor's own eight-digit text form puts it first, so the text can't
  // simply be handed to QColor.
  if (text.empty() || text[0] != '#') return std::nullopt;
  std::string hex = text.substr(1);
  if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
  // A colour without alpha is opaque.
  if (hex.size() == 6) hex += "ff";
  // This check also guards the conversion below, because std::stoi throws on text that doesn't
  // start with a hex digit.
  if (hex.size() != 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return std::nullopt;
  // Byte i is the digit pair at 2*i: in "11aaffff", byte(1) reads "aa" and gives 170.
  const auto byte = [&](int i) { return std::stoi(hex.substr(static_cast<std::size_t>(i) * 2, 2), nullptr, 16); };
  return QColor(byte(0), byte(1), byte(2), byte(3));
}

// The paths of the local files a drag carries; empty when it carries none.
Json dragged_paths(const QMimeData* data) {
  Json paths = Json::array();
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    // Links and other remote addresses are left out, so a drag of links alone gives an empty
    // array, which the event filter takes as nothing to report.
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  }
  return paths;
}

}  // namespace

// Takes a null screen, which a widget may return, and answers it with no monitor.
std::optional<Monitor> monitor_of_screen(const QScreen* screen) {
  if (screen == nullptr) return std::nullopt;
  return monitor_of(*screen);
}

// The user's close button, close() and destroy() all arrive here, so one decision covers them. An
// ignored event leaves the window open; for an accepted one, close_requested() has already told
// the shell.
void WindowView::closeEvent(QCloseEvent* event) {
  if (owner_.close_requested()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void WindowView::resizeEvent(QResizeEvent* event) {
  // The base class goes first, so the view has handled its new size before listeners hear of it.
  // At scale 1.25, a view of 800x600 is reported as 1000x750.
  QWebEngineView::resizeEvent(event);
  const double scale = devicePixelRatioF();
  owner_.report_window_event("orvel://resized", Json{{"width", physical(event->size().width(), scale)},
                                                     {"height", physical(event->size().height(), scale)}});
}

void WindowView::moveEvent(QMoveEvent* event) {
  QWebEngineView::moveEvent(event);
  const double scale = devicePixelRatioF();
  // Qt gives a move event the corner of the content, without the frame, whereas bounds() and
  // outer_bounds() start at the frame's corner. On a decorated window the two differ by the
  // frame's left and top edges.
  owner_.report_window_event("orvel://moved",
                             Json{{"x", physical(event->pos().x(), scale)}, {"y", physical(event->pos().y(), scale)}});
}

// Sees the events of the engine's child widgets before they do, because event() installs it on
// them. Returning true ends an event here; passing it to the base class lets the child have it.
bool WindowView::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop && type != QEvent::DragLeave) {
    return QWebEngineView::eventFilter(watched, event);
  }
  if (!owner_.drag_drop_enabled()) {
    // No drops in this window: the page never sees them either.
    event->ignore();
    return true;
  }
  const double scale = devicePixelRatioF();
  // A leave event carries neither data nor position and is no QDropEvent, so it has to be split
  // off before the cast below.
  if (type == QEvent::DragLeave) {
    owner_.report_window_event("orvel://drag-leave", Json());
  } else {
    // Qt derives the drag-enter and drag-move events from QDropEvent, so one cast serves all three
    // remaining types.
    auto* drag = static_cast<QDropEvent*>(event);
    const Json paths = dragged_paths(drag->mimeData());
    const QPointF at = drag->position();
    const Json position{{"x", physical(static_cast<int>(at.x()), scale)},
                        {"y", physical(static_cast<int>(at.y()), scale)}};
    // Drags of text or links are not reported as enter, over or drop. The leave event above
    // doesn't look at the content, so listeners can get a leave without an enter.
    if (!paths.empty()) {
      if (type == QEvent::DragEnter) {
        owner_.report_window_event("orvel://drag-enter", Json{{"paths", paths}, {"position", position}});
      } else if (type == QEvent::DragMove) {
        // The paths are sent on enter and drop only; a listener that needs them while the drag
        // moves keeps them from the enter event.
        owner_.report_window_event("orvel://drag-over", Json{{"position", position}});
      } else {
        owner_.report_window_event("orvel://drag-drop", Json{{"paths", paths}, {"position", position}});
      }
    }
  }
  // The page still gets its own drag and drop events; the engine no longer navigates to a dropped file.
  return QWebEngineView::eventFilter(watched, event);
}

bool WindowView::event(QEvent* event) {
  // The web engine's widget that receives input (and drops) comes and goes with the page's renderer.
  if (event->type() == QEvent::ChildPolished) {
    // Polishing comes after the child is fully constructed. When a child is merely added, its
    // widget part may not exist yet and isWidgetType() could not be relied on.
    if (auto* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType()) {
      // Removing before installing leaves one filter on a child, however often it is polished.
      child->removeEventFilter(this);
      child->installEventFilter(this);
    }
  }
  // The view handles the event first and its answer is returned unchanged; the reports below only
  // observe.
  const bool handled = QWebEngineView::event(event);
  if (event->type() == QEvent::WindowActivate) owner_.report_window_event("orvel://focus", Json());
  if (event->type() == QEvent::WindowDeactivate) owner_.report_window_event("orvel://blur", Json());
  // The Windows shell reports a resize when a window is minimized or restored, and pages watch for minimizing
  // that way; X11 changes no size then, so the state change reports the (unchanged) size instead.
  if (event->type() == QEvent::WindowStateChange) {
    const auto before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    // Compares the minimized bit before and after, so only minimizing and restoring count.
    // Maximizing leaves that bit alone and is reported by resizeEvent() through its change of
    // size.
    if (before.testFlag(Qt::WindowMinimized) != isMinimized()) {
      const double scale = devicePixelRatioF();
      owner_.report_window_event("orvel://resized",
                                 Json{{"width", physical(width(), scale)}, {"height", physical(height(), scale)}});
    }
  }
  // Qt 6.4 tells a widget of its new screen (and with it a new scale) only through this event.
  if (event->type() == QEvent::ScreenChangeInternal) {
    const double scale = devicePixelRatioF();
    // The physical size goes along because it changes with the scale even when the logical size
    // doesn't: 800x600 is 800x600 at scale 1 and 1600x1200 at scale 2.
    owner_.report_window_event(
        "orvel://scale-change",
        Json{{"scaleFactor", scale},
             {"size", {{"width", physical(width(), scale)}, {"height", physical(height(), scale)}}}});
  }
  return handled;
}

void ShellPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                         const QString& source) {
  const auto text = message.toStdString();
  const auto where = source.toStdString();
  // Only script errors reach the log as warnings; warnings and plain messages of a page are logged
  // at debug level.
  if (level == ErrorMessageLevel) {
    log::warn(kQtWindowTarget, "[webview] {}: {} ({}:{})", owner_.label(), text, where, line);
  } else {
    log::debug(kQtWindowTarget, "[webview] {}: {} ({}:{})", owner_.label(), text, where, line);
  }
}

bool ShellPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) {
  // Frames inside a page skip the origin check and start no new document, so loading one leaves
  // the window's framework state alone.
  if (!is_main_frame) return QWebEnginePage::acceptNavigationRequest(url, type, is_main_frame);
  // The shell's own loads are typed navigations; history steps and reloads revisit what was already accepted.
  const bool started_by_page =
      type != NavigationTypeTyped && type != NavigationTypeBackForward && type != NavigationTypeReload;
  // Whatever the scheme (file:, data:, another registered one): a page takes its window only to the application.
  if (started_by_page &&
      !owner_.shell().is_app_origin(config::origin_of(url.toString(QUrl::FullyEncoded).toStdString()).value_or(""))) {
    log::warn(
        kQtWindowTarget, "[webview] {}: navigation to {} refused: application windows stay on the application's origin",
        owner_.label(), url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toStdString());
    return false;
  }
  // The base class may still refuse. The new document is started only after its consent, so a
  // refused navigation leaves the current page's listeners and resources in place.
  if (!QWebEnginePage::acceptNavigationRequest(url, type, is_main_frame)) return false;
  owner_.start_document();
  return true;
}

// Builds the window without showing it; show_initially() does that. Script, settings and channel
// have to be in place before the load at the end, or the first document would run without them.
QtWindow::QtWindow(QtShell::Impl& shell, const config::WindowDefinition& definition, const QUrl& url)
    : shell_(shell), label_(definition.label), definition_(definition) {
  view_ = new WindowView(*this);
  page_ = new ShellPage(*this, shell_.profile, view_);
  channel_ = new QWebChannel(page_);
  bridge_ = new PageBridge(*this, channel_);
  channel_->registerObject(QStringLiteral("bridge"), bridge_);

  // Injected at document creation, the API exists before the page's own scripts run, and in the
  // main world those scripts can see it. The source is made for this window's label, so windows
  // can't share one script object.
  QWebEngineScript api;
  api.setName(QStringLiteral("orvel-api"));
  api.setInjectionPoint(QWebEngineScript::DocumentCreation);
  api.setWorldId(QWebEngineScript::MainWorld);
  api.setRunsOnSubFrames(false);
  api.setSourceCode(shell_.page_script(label_));
  page_->scripts().insert(api);

  // Both are needed: a translucent widget would still be covered by the page's opaque default
  // background.
  if (definition.transparent) {
    view_->setAttribute(Qt::WA_TranslucentBackground);
    page_->setBackgroundColor(Qt::transparent);
  }
  if (definition.javascript_disabled) {
    page_->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  }
  // A file dropped on an application window never replaces its page; drops become window events instead.
  page_->settings()->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  // The engine's PDF viewer is a plugin: without it a document tab's PDF shows only a button to open it elsewhere.
  page_->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, true);
  view_->setPage(page_);

  Qt::WindowFlags flags = Qt::Window;
  if (!definition.decorations) flags |= Qt::FramelessWindowHint;
  if (definition.always_on_top) flags |= Qt::WindowStaysOnTopHint;
  if (definition.always_on_bottom) flags |= Qt::WindowStaysOnBottomHint;
  // Qt::Tool includes the Qt::Window bit, so adding it turns the plain window type into the tool
  // type.
  if (definition.skip_taskbar) flags |= Qt::Tool;
  if (!definition.focusable) flags |= Qt::WindowDoesNotAcceptFocus;
  // No window manager moves, decorates or covers these; they stay above normal windows.
  if (definition.override_redirect) flags |= Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::WindowStaysOnTopHint;
  if (!definition.minimizable) flags &= ~Qt::WindowMinimizeButtonHint;
  if (!definition.maximizable) flags &= ~Qt::WindowMaximizeButtonHint;
  view_->setWindowFlags(flags);
  if (!definition.focus) view_->setAttribute(Qt::WA_ShowWithoutActivating);
  if (definition.opacity) view_->setWindowOpacity(*definition.opacity);
  view_->setWindowTitle(QString::fromStdString(definition.title));

  // The definition's sizes and positions are logical pixels and go to Qt unscaled, unlike those of
  // set_size() and set_position(), which are physical.
  const QSize size(static_cast<int>(definition.size.width), static_cast<int>(definition.size.height));
  if (definition.resizable) {
    view_->resize(size);
    if (definition.min_size) {
      view_->setMinimumSize(static_cast<int>(definition.min_size->width),
                            static_cast<int>(definition.min_size->height));
    }
    if (definition.max_size) {
      view_->setMaximumSize(static_cast<int>(definition.max_size->width),
                            static_cast<int>(definition.max_size->height));
    }
  } else {
    // A fixed size is both minimum and maximum, so the definition's own limits don't apply to a
    // window that can't be resized.
    view_->setFixedSize(size);
  }
  // Needs both coordinates; with only one given, the window is centred if the definition asks for
  // that and otherwise left to the window system.
  if (definition.x && definition.y) {
    view_->move(static_cast<int>(*definition.x), static_cast<int>(*definition.y));
  } else if (definition.center) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      // In an available area of 1920x1040 that starts at (0, 40), a window of 800x600 goes to x =
      // 560 and y = 40 + 220 = 260. The frame isn't counted, since it isn't known before the
      // window is shown; center() does count it.
      view_->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    }
  }

  apply_creation_settings();
  // This X11 window is outside Qt's scaling, so the logical values are multiplied here: 100x50 at
  // scale 2 becomes 200x100. The methods below test input_only_, not the definition.
  if (definition.input_only) {
    const double scale = view_->devicePixelRatioF();
    input_only_ =
        X11InputOnlyWindow::create(PhysicalRect{{static_cast<std::int32_t>(definition.x.value_or(0) * scale),
                                                 static_cast<std::int32_t>(definition.y.value_or(0) * scale)},
                                                {static_cast<std::uint32_t>(definition.size.width * scale),
                                                 static_cast<std::uint32_t>(definition.size.height * scale)}});
  }
  // The channel has to be attached before the load, so that the first document finds it.
  attach_bridge_for(url);
  if (shell_.defer_hidden_pages && !definition.visible) {
    deferred_url_ = url;
  } else {
    page_->load(url);
  }
}

void QtWindow::load_deferred_page() {
  if (!deferred_url_ || !alive()) return;
  // The address is cleared before the load starts, so the page is loaded once even if showing the
  // window and load_deferred_pages() both ask for it.
  const QUrl url = *std::exchange(deferred_url_, std::nullopt);
  page_->load(url);
}

void QtWindow::apply_creation_settings() {
  if (definition_.background_color) {
    if (auto colour = css_colour(*definition_.background_color)) {
      // The page fills the window, so its background is the window's; the palette keeps the theme.
      page_->setBackgroundColor(*colour);
      // Without a theme the widget paints it too, before the engine's first frame (a lock screen is never white).
      if (definition_.theme == config::Theme::system && colour->alpha() == 255) {
        QPalette palette = view_->palette();
        palette.setColor(QPalette::Window, *colour);
        view_->setPalette(palette);
        view_->setAutoFillBackground(true);
      }
    } else {
      log::warn(kQtWindowTarget, "[webview] {}: background colour {} ignored: not #rgb, #rrggbb or #rrggbbaa", label_,
                *definition_.background_color);
    }
  }
  // The window's palette carries its theme; `theme` reads it back from the palette's lightness.
  if (definition_.theme != config::Theme::system) {
    const bool dark = definition_.theme == config::Theme::dark;
    QPalette palette = view_->palette();
    // is_dark_theme() draws its line at lightness 128, and these two colours lie well on either
    // side: 0x20 is 32, 0xf0 is 240. A change that crosses the line would make the window report
    // the wrong theme.
    palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(0xf0, 0xf0, 0xf0));
    palette.setColor(QPalette::WindowText, dark ? Qt::white : Qt::black);
    palette.setColor(QPalette::Base, dark ? QColor(0x2b, 0x2b, 0x2b) : Qt::white);
    palette.setColor(QPalette::Text, dark ? Qt::white : Qt::black);
    view_->setPalette(palette);
  }
  view_->setAcceptDrops(definition_.drag_drop_enabled);
}

// Closes open tools, otherwise opens them. A definition that says nothing about developer tools
// counts as not allowing them.
Status QtWindow::toggle_devtools() {
  if (!alive()) return fail(std::string(kWindowGone));
  if (!definition_.devtools.value_or(false)) return fail("developer tools are not enabled");
  // The view deletes itself on close, so the next call builds a new one. This relies on devtools_
  // reading as null once its view is gone.
  if (devtools_ && devtools_->isVisible()) {
    devtools_->close();
    return {};
  }
  if (!devtools_) {
    devtools_ = new QWebEngineView(view_.data());
    // The view is a child of the application window, so it goes with it; without this flag Qt
    // would embed it there instead of opening a window of its own.
    devtools_->setWindowFlags(Qt::Window);
    devtools_->setAttribute(Qt::WA_DeleteOnClose);
    devtools_->setWindowTitle(QString::fromStdString(label_ + " - developer tools"));
    devtools_->resize(900, 600);
    page_->setDevToolsPage(devtools_->page());
  }
  devtools_->show();
  devtools_->raise();
  return {};
}

QtWindow::~QtWindow() { delete view_.data(); }

// Call only when input_only_ is set. The wish to be shown is recorded even while click-through
// keeps the X11 window hidden, so that set_ignore_cursor_events(false) can bring it up later.
void QtWindow::show_input_only() {
  input_only_wanted_ = true;
  if (!click_through_) input_only_->show();
}

// Applies the definition's first state, where full screen wins over maximized. A window defined as
// hidden is left alone, and its deferred page stays unloaded.
void QtWindow::show_initially() {
  if (!alive() || !definition_.visible) return;
  if (input_only_) return show_input_only();
  if (definition_.fullscreen) {
    view_->showFullScreen();
  } else if (definition_.maximized) {
    view_->showMaximized();
  } else {
    view_->show();
  }
  if (definition_.focus && definition_.focusable) {
    view_->raise();
    view_->activateWindow();
  }
  apply_shown_states();
}

// Unlike show_initially(), this neither raises nor activates the window, and it ignores the
// definition's full-screen and maximized settings.
void QtWindow::show() {
  if (!alive()) return;
  load_deferred_page();
  if (input_only_) return show_input_only();
  view_->show();
  apply_shown_states();
}

// Qt writes the window's state and workspace anew each time it maps the window, so the skip-taskbar entry and
// every-workspace placement follow every show.
void QtWindow::apply_shown_states() {
  // A hidden window is skipped, as the next show would overwrite what is set here.
  if (!view_->isVisible()) return;
  // X11 window ids fit in 32 bits, so the cast loses nothing of Qt's wider type.
  const auto id = static_cast<std::uint32_t>(view_->winId());
  if (definition_.skip_taskbar) {
    // Showing has no result to return, so a failure is logged and the window stays visible without
    // the state.
    if (auto skipped = set_x11_net_wm_state(id, "_NET_WM_STATE_SKIP_TASKBAR", true, "skipTaskbar"); !skipped) {
      log::warn(kQtWindowTarget, "[webview] {}: {}", label_, skipped.error());
    }
  }
  if (definition_.visible_on_all_workspaces) {
    if (auto all = set_x11_all_workspaces(id, "visibleOnAllWorkspaces"); !all) {
      log::warn(kQtWindowTarget, "[webview] {}: {}", label_, all.error());
    }
  }
}

void QtWindow::hide() {
  if (!alive()) return;
  if (input_only_) {
    // Clearing the wish as well keeps a later end of click-through from bringing the hidden window
    // back.
    input_only_wanted_ = false;
    input_only_->hide();
  }
  view_->hide();
}

void QtWindow::minimize() {
  if (alive()) view_->showMinimized();
}

// A hidden window only loses its minimized state here and stays hidden.
void QtWindow::unminimize() {
  if (!alive()) return;
  view_->setWindowState(view_->windowState() & ~Qt::WindowMinimized);
  if (view_->isVisible()) view_->showNormal();
}

void QtWindow::set_focus() {
  if (!alive()) return;
  // Nothing to focus in an input-only window (the keyboard is the keyboard grab's); it stays on top.
  if (input_only_) {
    if (input_only_->shown()) input_only_->raise();
    return;
  }
  // Three separate steps in Qt: raising changes the stacking, activating asks the window system
  // for the keyboard, and setFocus() gives it to the view inside the window.
  view_->raise();
  view_->activateWindow();
  view_->setFocus();
}

void QtWindow::set_title(const std::string& title) {
  if (alive()) view_->setWindowTitle(QString::fromStdString(title));
}

// QWidget::setWindowFlags() would hide a visible window. Here the widget only records the flags,
// and the native window, if there is one, takes them over while it stays on screen. Without a
// native window, the recorded flags apply when it is created.
void QtWindow::set_flags_in_place(Qt::WindowFlags flags) {
  if (flags == view_->windowFlags()) return;
  view_->overrideWindowFlags(flags);
  if (QWindow* handle = view_->windowHandle()) handle->setFlags(flags);
}

void QtWindow::set_always_on_top(bool on_top) {
  if (!alive()) return;
  set_flags_in_place(on_top ? view_->windowFlags() | Qt::WindowStaysOnTopHint
                            : view_->windowFlags() & ~Qt::WindowStaysOnTopHint);
  if (on_top) view_->raise();
  // The input-only window is a separate X11 window, so raising the view doesn't move it.
  if (on_top && input_only_ && input_only_->shown()) input_only_->raise();
}

// An empty list is a region without a single point, so clicks go to whatever lies below. Otherwise
// input follows shape_, which holds no value when the window has no shape and then stands for the
// whole window.
Status QtWindow::apply_input_region(bool click_through, std::string_view step) {
  const auto window = static_cast<std::uint32_t>(view_->winId());  // the native window exists from here on
  if (click_through) return set_x11_region(window, X11Region::input, std::vector<PhysicalEdges>{}, step);
  return set_x11_region(window, X11Region::input, shape_, step);
}

Status QtWindow::set_ignore_cursor_events(bool ignore) {
  if (!alive()) return fail(std::string(kWindowGone));
  if (input_only_) {
    // An input-only window has nothing but its input: letting clicks through is not being there.
    click_through_ = ignore;
    if (ignore) {
      input_only_->hide();
    } else if (input_only_wanted_) {
      input_only_->show();
    }
    return {};
  }
  auto applied = apply_input_region(ignore, "set_ignore_cursor_events");
  // The flag changes only after X11 took the region, so style() and later shape changes go by what
  // is in force.
  if (applied) click_through_ = ignore;
  return applied;
}

// X11 has one urgency hint for both kinds of request; none clears it.
Status QtWindow::request_user_attention(std::optional<UserAttention> kind) {
  if (!alive()) return fail(std::string(kWindowGone));
  return set_x11_urgency(static_cast<std::uint32_t>(view_->winId()), kind.has_value(), "request_user_attention");
}

// Tool windows with the skip-taskbar state have no task bar entry on X11.
Status QtWindow::set_skip_taskbar(bool skip) {
  if (!alive()) return fail(std::string(kWindowGone));
  Qt::WindowFlags flags = view_->windowFlags();
  if (skip) {
    flags |= Qt::Tool;
  } else if (!definition_.override_redirect) {
    // The type mask covers several bits, and Qt::Tool shares one with Qt::Window. Clearing the
    // whole type and setting Qt::Window again leaves a plain window; windows that bypass the
    // window manager keep their tool type.
    flags &= ~Qt::WindowType_Mask;
    flags |= Qt::Window;
  }
  set_flags_in_place(flags);
  // Recorded so that apply_shown_states() repeats the choice at the next show, even if the call
  // below fails.
  definition_.skip_taskbar = skip;
  return set_x11_net_wm_state(static_cast<std::uint32_t>(view_->winId()), "_NET_WM_STATE_SKIP_TASKBAR", skip,
                              "set_skip_taskbar");
}

// The palette's window colour decides: a dark background is a dark theme.
bool QtWindow::is_dark_theme() const { return alive() && view_->palette().color(QPalette::Window).lightness() < 128; }

void QtWindow::raise_without_activation() {
  if (!alive()) return;
  if (input_only_) return show_input_only();
  // The window stays on top after this call; set_always_on_top(false) takes that back.
  set_always_on_top(true);
  if (!view_->isVisible()) {
    // Shown without taking the focus; the window's own setting comes back afterwards.
    const bool quiet = view_->testAttribute(Qt::WA_ShowWithoutActivating);
    view_->setAttribute(Qt::WA_ShowWithoutActivating, true);
    // Creates the native window if there is none yet, so that windowHandle() isn't null on the
    // next line. Qt copies the attribute into this property only when it creates the native
    // window, so for an existing one the property must be set directly.
    view_->winId();
    view_->windowHandle()->setProperty("_q_showWithoutActivating", true);
    view_->show();
    view_->setAttribute(Qt::WA_ShowWithoutActivating, quiet);
    view_->windowHandle()->setProperty("_q_showWithoutActivating", quiet);
    apply_shown_states();
  }
  view_->raise();
}

// Asking Qt for the id creates the native window if it doesn't exist yet, so a window that was
// never shown has an id too.
Result<NativeWindowId> QtWindow::native_id() {
  if (!alive()) return fail(std::string(kWindowGone));
  return static_cast<NativeWindowId>(view_->winId());
}

void QtWindow::remove_frame() {
  if (alive()) set_flags_in_place(view_->windowFlags() | Qt::FramelessWindowHint);
}

// Cuts the drawn area first, then the input area. While click-through is on, the input region
// stays empty, but shape_ is remembered and comes into force when click-through ends. If only the
// second step fails, the new drawn shape remains.
Status QtWindow::set_shape(const std::vector<PhysicalEdges>& rects) {
  if (!alive()) return fail(std::string(kWindowGone));
  const auto window = static_cast<std::uint32_t>(view_->winId());
  if (auto drawn = set_x11_region(window, X11Region::bounding, rects, "set_shape"); !drawn) return drawn;
  shape_ = rects;
  return apply_input_region(click_through_, "set_shape");
}

Status QtWindow::clear_shape() {
  if (!alive()) return fail(std::string(kWindowGone));
  const auto window = static_cast<std::uint32_t>(view_->winId());
  // No value removes the shape, whereas an empty list, as apply_input_region() uses it, would be a
  // region that holds nothing.
  if (auto drawn = set_x11_region(window, X11Region::bounding, std::nullopt, "clear_shape"); !drawn) return drawn;
  shape_.reset();
  return apply_input_region(click_through_, "clear_shape");
}

WindowStyle QtWindow::style() const {
  if (!alive()) return {};
  const Qt::WindowFlags flags = view_->windowFlags();
  return WindowStyle{flags.testFlag(Qt::WindowStaysOnTopHint), click_through_, view_->windowType() == Qt::Tool,
                     view_->testAttribute(Qt::WA_TranslucentBackground)};
}

bool QtWindow::is_focused() const { return alive() && view_->isActiveWindow(); }

std::string QtWindow::title() const { return alive() ? view_->windowTitle().toStdString() : std::string(); }

// For an input-only window the recorded wish counts: it stays "visible" while click-through has
// its X11 window hidden.
bool QtWindow::is_visible() const { return alive() && (input_only_ ? input_only_wanted_ : view_->isVisible()); }

bool QtWindow::is_minimized() const { return alive() && view_->isMinimized(); }

double QtWindow::scale_factor() const { return alive() ? view_->devicePixelRatioF() : 1.0; }

// Mixes the frame's corner with the content's size, as Qt's move() and resize() do, so the result
// can be passed back to set_bounds(). Use outer_bounds() for the size with the frame.
PhysicalRect QtWindow::bounds() const {
  if (!alive()) return {};
  const double scale = scale_factor();
  const QPoint position = view_->frameGeometry().topLeft();
  return PhysicalRect{{physical(position.x(), scale), physical(position.y(), scale)},
                      {static_cast<std::uint32_t>(physical(view_->width(), scale)),
                       static_cast<std::uint32_t>(physical(view_->height(), scale))}};
}

void QtWindow::set_bounds(const PhysicalRect& bounds) {
  if (!alive()) return;
  const double scale = scale_factor();
  view_->move(logical(bounds.position.x, scale), logical(bounds.position.y, scale));
  view_->resize(logical(bounds.size.width, scale), logical(bounds.size.height, scale));
}

void QtWindow::maximize() {
  // Only the minimized bit is replaced; a hidden window stays hidden and takes the state when it
  // is shown.
  if (alive()) view_->setWindowState((view_->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void QtWindow::unmaximize() {
  if (alive()) view_->setWindowState(view_->windowState() & ~Qt::WindowMaximized);
}

void QtWindow::set_fullscreen(bool fullscreen) {
  if (!alive()) return;
  const auto state = view_->windowState();
  // The other state bits are kept, so a maximized window that leaves full screen is maximized
  // again.
  view_->setWindowState(fullscreen ? state | Qt::WindowFullScreen : state & ~Qt::WindowFullScreen);
}

void QtWindow::center() {
  if (!alive()) return;
  // Centres on the screen the window is on, and on the primary one only if Qt names none.
  const QScreen* screen = view_->screen() ? view_->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const QSize frame = view_->frameGeometry().size();
  view_->move(area.x() + (area.width() - frame.width()) / 2, area.y() + (area.height() - frame.height()) / 2);
}

bool QtWindow::is_maximized() const { return alive() && view_->isMaximized(); }

bool QtWindow::is_fullscreen() const { return alive() && view_->isFullScreen(); }

PhysicalRect QtWindow::outer_bounds() const {
  if (!alive()) return {};
  const double scale = scale_factor();
  const QRect frame = view_->frameGeometry();
  return PhysicalRect{{physical(frame.x(), scale), physical(frame.y(), scale)},
                      {static_cast<std::uint32_t>(physical(frame.width(), scale)),
                       static_cast<std::uint32_t>(physical(frame.height(), scale))}};
}

// Qt moves a window by its frame and sizes it by its content: the frame's share comes off the size.
void QtWindow::set_outer_bounds(const PhysicalRect& bounds) {
  if (!alive()) return;
  const double scale = scale_factor();
  // What remains is the frame's share: with a title bar of 30 and no side borders it is 0x30. At
  // scale 2, an outer height of 1200 is 600 logical, which leaves 570 for the content.
  const QSize frame = view_->frameGeometry().size() - view_->size();
  // A target smaller than the frame gives a content size of zero instead of a negative one.
  view_->resize(std::max(0, logical(bounds.size.width, scale) - frame.width()),
                std::max(0, logical(bounds.size.height, scale) - frame.height()));
  view_->move(logical(bounds.position.x, scale), logical(bounds.position.y, scale));
}

void QtWindow::set_position(PhysicalPosition position) {
  if (!alive()) return;
  const double scale = scale_factor();
  view_->move(logical(position.x, scale), logical(position.y, scale));
}

void QtWindow::set_size(PhysicalSize size) {
  if (!alive()) return;
  const double scale = scale_factor();
  // Sets the content's size without the frame, within any minimum and maximum the view has.
  view_->resize(logical(size.width, scale), logical(size.height, scale));
}

std::optional<Monitor> QtWindow::current_monitor() const {
  if (!alive()) return std::nullopt;
  return monitor_of_screen(view_->screen());
}

void QtWindow::start_dragging() {
  // Hands the move to the window system, which follows the pointer from there. Before the native
  // window exists there is nothing to move.
  if (alive() && view_->windowHandle()) view_->windowHandle()->startSystemMove();
}

// Replaces any earlier handler; with an empty one, closes go through unasked.
void QtWindow::set_close_request_handler(CloseRequestHandler handler) { close_handler_ = std::move(handler); }

void QtWindow::close() {
  if (alive()) view_->close();
}

void QtWindow::destroy() {
  if (!alive()) return;
  // Must be set before close(), which delivers the close event at once: close_requested() then
  // skips the handler, so it can't keep the window open.
  destroying_ = true;
  view_->close();
}

// Asks the handler before anything is changed, so a refusal leaves the window fully working. After
// that the order matters: the native id is still needed to lift the capture exclusion, and it is
// read in a way that doesn't create a native window just for this.
bool QtWindow::close_requested() {
  if (!destroying_ && close_handler_ && close_handler_() == CloseDecision::keep_open) return false;
  // The window goes; the shell frees its label now and deletes it once this event has been handled.
  if (const auto& excluded = shell_.options.capture_exclusions; excluded && view_->internalWinId() != 0)
    excluded->set(static_cast<NativeWindowId>(view_->internalWinId()), false);
  input_only_.reset();
  // Set before the shell is told, so events that Qt still sends while the view goes away are no
  // longer reported.
  closed_ = true;
  shell_.window_closed(*this);
  return true;
}

std::string QtWindow::url() const {
  if (!alive()) return {};
  // Until a deferred page is loaded, the page itself has no address, so the one it is waiting for
  // is given.
  return (deferred_url_ ? *deferred_url_ : page_->url()).toString().toStdString();
}

Status QtWindow::navigate(const std::string& url) {
  if (!alive()) return fail(std::string(kWindowGone));
  // Drops the waiting address, which would otherwise replace the new page when the window is
  // shown.
  deferred_url_.reset();
  return navigate_strictly(*page_, url);
}

void QtWindow::reload() {
  if (!alive()) return;
  // A deferred page has nothing to reload yet, so this becomes its first load.
  if (deferred_url_) return load_deferred_page();
  page_->triggerAction(QWebEnginePage::Reload);
}

void QtWindow::eval(const std::string& script, EvalCallback done) {
  // On a closed window the script doesn't run and the callback is dropped without a call, so
  // callers must not wait for it.
  if (alive()) run_script(*page_, script, std::move(done));
}

Result<std::string> QtWindow::source() const {
  if (!alive()) return fail(std::string(kWindowGone));
  return page_source(*page_);
}

Result<std::string> QtWindow::document_title() const {
  if (!alive()) return fail(std::string(kWindowGone));
  return page_title(*page_);
}

Result<bool> QtWindow::can_go_back() const {
  if (!alive()) return fail(std::string(kWindowGone));
  return page_->history()->canGoBack();
}

Result<bool> QtWindow::can_go_forward() const {
  if (!alive()) return fail(std::string(kWindowGone));
  return page_->history()->canGoForward();
}

Status QtWindow::go_back() {
  if (!alive()) return fail(std::string(kWindowGone));
  // Success means only that the window was there: with no earlier page the action does nothing.
  // Ask can_go_back() first where that matters.
  page_->triggerAction(QWebEnginePage::Back);
  return {};
}

Status QtWindow::go_forward() {
  if (!alive()) return fail(std::string(kWindowGone));
  page_->triggerAction(QWebEnginePage::Forward);
  return {};
}

Result<PageAddress> QtWindow::address() const {
  if (!alive()) return fail(std::string(kWindowGone));
  return page_address(*page_);
}

double QtWindow::zoom_factor() const { return alive() ? page_->zoomFactor() : 1.0; }

void QtWindow::set_zoom_factor(double factor) {
  // Qt WebEngine supports factors from 0.25 to 5.0.
  if (alive()) page_->setZoomFactor(factor);
}

Result<double> QtWindow::window_scale_factor() const {
  if (!alive()) return fail(std::string(kWindowGone));
  return scale_factor();
}

// A window's own page fills the window, so placing the page places the window.
Status QtWindow::set_view_bounds(const ViewRect& bounds) {
  if (!alive()) return fail(std::string(kWindowGone));
  const double scale = scale_factor();
  view_->move(logical(bounds.x, scale), logical(bounds.y, scale));
  view_->resize(std::max(0, logical(bounds.width, scale)), std::max(0, logical(bounds.height, scale)));
  return {};
}

// Qt WebEngine 6.4 has no per-profile colour scheme; pages follow the desktop's.
Status QtWindow::set_preferred_color_scheme(ColorScheme) { return fail("not supported by this web engine"); }

ipc::CallerIdentity QtWindow::caller() const {
  std::string origin;
  // Read from the page's address at each call, so it follows navigation. It is empty when the
  // window is gone or the address has no origin.
  if (alive()) origin = config::origin_of(page_->url().toString(QUrl::FullyEncoded).toStdString()).value_or("");
  return ipc::CallerIdentity{label_, label_, origin};
}

void QtWindow::deliver_framework_event(const std::string& name, const std::string& payload_text,
                                       std::uint64_t handler) {
  // The origin is checked at delivery, not only when the bridge was attached, so an event doesn't
  // reach a page of another origin that has since taken the window.
  if (!alive() || !bridge_attached_ || !shell_.is_app_origin(caller().origin)) return;
  // The handler id travels as a double because JavaScript numbers are doubles; ids are exact up to
  // 2^53.
  Q_EMIT bridge_->frameworkEvent(static_cast<double>(handler), QString::fromStdString(name),
                                 QString::fromStdString(payload_text));
}

void QtWindow::report_window_event(const std::string& name, const Json& payload) {
  if (!closed_ && shell_.framework.window_event) shell_.framework.window_event(label_, name, json_text(payload));
}

void QtWindow::start_document() {
  // The counter belongs to the shell and is shared by its windows, so no two documents get the
  // same number, not even in different windows.
  document_epoch_ = ++shell_.document_epoch;
  // The framework state of the document before (its resources and listeners) goes with it.
  if (shell_.framework.page_started) shell_.framework.page_started(label_);
}

void QtWindow::attach_bridge_for(const QUrl& url) {
  const auto origin = config::origin_of(url.toString(QUrl::FullyEncoded).toStdString());
  // For any other origin the channel is not handed to the page and bridge_attached_ keeps its
  // value, on which deliver_framework_event() depends.
  if (!origin || !shell_.is_app_origin(*origin)) return;
  page_->setWebChannel(channel_, QWebEngineScript::MainWorld);
  bridge_attached_ = true;
}

}  // namespace tovanta::platform::qt
