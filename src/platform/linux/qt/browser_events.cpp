/*
 * Turns the signals and input events of one web page and its widgets into calls to registered
 * handlers. Page signals arrive through Qt connections, page texts through a web channel and an
 * injected script, and keys and wheel steps through an event filter that follows the widget tree
 * as it grows. Each path checks the owner pointer first, so after detaching, later events reach no
 * handler. Handler lists are copied before they run, and the answers of navigation, key and wheel
 * handlers decide whether the event goes on.
 */
#include "platform/linux/qt/browser_events.h"

#include <QChildEvent>
#include <QKeyEvent>
#include <QWebChannel>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWheelEvent>
#include <QWidget>

#include "platform/linux/qt/page_navigation.h"

namespace tovanta::platform::qt {

namespace {

// The Windows virtual-key code of a Qt key, for the keys that have one here; 0 for the others.
int virtual_key_of(int key) {
  // Qt numbers these letters and digits like the virtual-key codes, so they pass through
  // unchanged: Qt::Key_A is 0x41 in both.
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return 0x09;
    case Qt::Key_Left:
      return 0x25;
    case Qt::Key_Up:
      return 0x26;
    case Qt::Key_Right:
      return 0x27;
    case Qt::Key_Down:
      return 0x28;
    default:
      return 0;
  }
}

// Handlers may add handlers while they run: each event runs over a copy of the list.
template <class List, class... Args>
void run_all(const List& handlers, WebView* owner, const Args&... args) {
  if (owner == nullptr) return;
  const auto copy = handlers;
  for (const auto& handler : copy) handler(*owner, args...);
}

}  // namespace

void PageMessageSink::post(const QJsonValue& message) {
  // Numbers, objects and other non-text values are dropped without an answer to the page.
  if (message.isString()) deliver_(message.toString());
}

// The page is the parent of this object, so both end together and the page reference stays valid
// for as long as this object lives.
BrowserEvents::BrowserEvents(WebView& owner, QWebEngineView& view, QWebEnginePage& page, const QString& page_script)
    : QObject(&page), owner_(&owner), view_(&view), page_(page) {
  QObject::connect(&page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
    // Left unanswered: no window opens.
    run_all(new_window_, owner_, request.requestedUrl().toString(QUrl::FullyEncoded).toStdString());
  });
  // One address change is reported twice, first as a new source and then as changed history,
  // because handlers register for a single kind.
  QObject::connect(&page, &QWebEnginePage::urlChanged, this, [this] {
    page_changed(PageChange::source);
    page_changed(PageChange::history);
  });
  QObject::connect(&page, &QWebEnginePage::titleChanged, this, [this] { page_changed(PageChange::document_title); });
  QObject::connect(&page, &QWebEnginePage::loadFinished, this,
                   [this] { page_changed(PageChange::navigation_completed); });
  QObject::connect(&page, &QWebEnginePage::iconUrlChanged, this, [this] { run_all(favicon_, owner_); });

  auto* channel = new QWebChannel(&page);
  auto* sink = new PageMessageSink(
      // The source is the address of the document as the shell holds it, never a value from the page.
      [this](const QString& text) { run_all(messages_, owner_, page_source(page_), utf8_of(text)); }, channel);
  channel->registerObject(QStringLiteral("pageMessages"), sink);
  page.setWebChannel(channel, QWebEngineScript::MainWorld);
  QWebEngineScript script;
  script.setName(QStringLiteral("page-messages"));
  // The script runs when the document is created, before the page's own scripts, so that they find
  // it in place. It shares the main world with them and with the channel, and it stays out of
  // subframes.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(false);
  script.setSourceCode(page_script);
  page.scripts().insert(script);

  watch(&view);
}

void BrowserEvents::add_page_changed_handler(PageChange change, PageChangedHandler handler) {
  page_changed_.emplace_back(change, std::move(handler));
}

void BrowserEvents::detach() {
  owner_ = nullptr;
  wheel_ = nullptr;
}

void BrowserEvents::page_changed(PageChange change) {
  if (owner_ == nullptr) return;
  const auto copy = page_changed_;
  for (const auto& [kind, handler] : copy) {
    if (kind == change) handler(*owner_);
  }
}

bool BrowserEvents::navigation_starting(const QUrl& url) {
  if (owner_ == nullptr) return false;
  const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
  const auto copy = navigation_starting_;
  bool cancel = false;
  // The handler stands before the "or", so each one runs even after another has asked to cancel.
  // Answers of true and then false still give true.
  for (const auto& handler : copy) cancel = handler(*owner_, text) || cancel;
  return cancel;
}

void BrowserEvents::watch(QWidget* widget) {
  // A widget gets its filter once; a second call for the same widget ends here, which makes it
  // harmless to watch a surface again.
  if (!watched_.insert(widget).second) return;
  widget->installEventFilter(this);
  // Both sets hold bare addresses. Without this cleanup a new widget at a reused address would
  // pass for one already watched and get no filter.
  QObject::connect(widget, &QObject::destroyed, this, [this](QObject* gone) {
    watched_.erase(gone);
    wheel_filtered_.erase(gone);
  });
  // A surface that appears after a Ctrl+wheel registration filters the wheel too.
  if (wheel_) wheel_filtered_.insert(widget);
  // Direct children are enough, since the call repeats itself for each level below.
  for (QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) watch(child);
}

std::vector<WheelFilterTarget> BrowserEvents::filter_ctrl_wheel(CtrlWheelHandler handler) {
  // There is one wheel handler at a time: a new registration replaces the old one for all
  // surfaces.
  wheel_ = std::move(handler);
  std::vector<QWidget*> surfaces{view_.data()};
  for (QWidget* child : view_->findChildren<QWidget*>()) surfaces.push_back(child);
  std::vector<WheelFilterTarget> out;
  for (QWidget* surface : surfaces) {
    watch(surface);
    // A surface already in the set is reported as refreshed, so a second registration on unchanged
    // widgets returns the same surfaces with that state.
    const bool refreshed = !wheel_filtered_.insert(surface).second;
    // internalWinId, unlike winId, never makes a native window for the widget.
    out.push_back({static_cast<std::int64_t>(surface->internalWinId()), surface->metaObject()->className(),
                   refreshed ? WheelFilterTarget::State::refreshed : WheelFilterTarget::State::registered});
  }
  return out;
}

// Returning true keeps the event from the widget. Added children are watched but not consumed, and
// this is how a rendering widget that appears later comes under the filter.
bool BrowserEvents::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ChildAdded: {
      auto* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) watch(static_cast<QWidget*>(child));
      return false;
    }
    case QEvent::KeyPress:
      return key_pressed(static_cast<const QKeyEvent&>(*event));
    case QEvent::Wheel:
      return wheel_filtered_.contains(watched) && wheel_turned(static_cast<const QWheelEvent&>(*event));
    default:
      return false;
  }
}

bool BrowserEvents::key_pressed(const QKeyEvent& event) {
  if (owner_ == nullptr || keys_.empty()) return false;
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  // Qt reports Shift+Tab as a key of its own.
  const KeyPress key{virtual_key_of(event.key()), modifiers.testFlag(Qt::AltModifier),
                     modifiers.testFlag(Qt::ControlModifier),
                     modifiers.testFlag(Qt::ShiftModifier) || event.key() == Qt::Key_Backtab};
  const auto copy = keys_;
  bool consumed = false;
  // As with navigation, all handlers see the key, and one true is enough to consume it.
  for (const auto& handler : copy) consumed = handler(*owner_, key) || consumed;
  return consumed;
}

bool BrowserEvents::wheel_turned(const QWheelEvent& event) {
  if (owner_ == nullptr || !wheel_ || !event.modifiers().testFlag(Qt::ControlModifier)) return false;
  const int delta = event.angleDelta().y();
  if (delta == 0) return false;  // horizontal
  // The copy keeps the function alive while it runs, even if the handler registers another one or
  // detaches the view.
  const auto handler = wheel_;
  // A positive delta, such as 120 for one notch away from the user, is passed as true. If the zoom
  // failed, the event goes on to the widget.
  return handler(*owner_, delta > 0) != WheelZoomOutcome::failed;
}

}  // namespace tovanta::platform::qt
