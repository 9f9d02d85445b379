/*
 * Lays a transparent widget over a window and turns left presses on it into window moves.
 * QtDragLayerHost creates the widget as a child of the window's widget, which owns it; QtDragLayer
 * only watches it through a QPointer, so its calls do nothing once the window is gone. The widget
 * reports host resizes through a callback and does not resize itself, so cover must be called
 * again to fit the new size.
 */
#include "platform/linux/qt/drag_layer_widget.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QRegion>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "platform/linux/qt/qt_window.h"

namespace tovanta::platform::qt {
namespace {

class DragLayerWidget final : public QWidget {
 public:
  DragLayerWidget(QWidget& host, std::function<void()> on_resized)
      : QWidget(&host), host_(host), on_resized_(std::move(on_resized)) {
    setObjectName(QStringLiteral("HALVORN_BOOTSTRAP_DRAG_WINDOW"));
    // Nothing is painted: the page shows through.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    // Until the first cover the layer is a single pixel, so it takes practically no presses from
    // the page although it is already shown.
    setGeometry(0, 0, 1, 1);
    host_.installEventFilter(this);
  }

  // When the host is being destroyed it deletes its children from its own destructor, while its
  // QObject part still exists, so this call remains valid.
  ~DragLayerWidget() override { host_.removeEventFilter(this); }

 protected:
  // Only observes: the base class returns false, so the host still handles the event. Raising is
  // queued because a child may not be fully constructed when ChildAdded arrives.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &host_) {
      if (event->type() == QEvent::Resize) {
        if (on_resized_) on_resized_();
      } else if (event->type() == QEvent::ChildAdded &&
                 static_cast<QChildEvent*>(event)->child() != static_cast<QObject*>(this)) {
        // The web view adds its render widget once the page loads; the layer must stay above it.
        QMetaObject::invokeMethod(this, &QWidget::raise, Qt::QueuedConnection);
      }
    }
    return QWidget::eventFilter(watched, event);
  }

  void mousePressEvent(QMouseEvent* event) override {
    // Accepted for other buttons too, since an ignored mouse event would travel on to the parent
    // widget.
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    QWidget* top = window();
    QWindow* handle = top->windowHandle();
    if (handle == nullptr) return;
    // From here the window system carries out the move, and moving_ stays false so that
    // mouseMoveEvent does not move the window as well.
    if (handle->startSystemMove()) return;
    // No window manager that moves windows on request: follow the pointer until the button is released.
    moving_ = true;
    // With a press at (500, 300) and the window at (420, 280) the offset is (80, 20); a pointer at
    // (510, 305) then puts the window at (430, 285).
    grab_offset_ = event->globalPosition().toPoint() - top->pos();
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    event->accept();
    // The button state is checked as well, so a release that never reached the widget does not
    // leave the window following the pointer.
    if (moving_ && (event->buttons() & Qt::LeftButton))
      window()->move(event->globalPosition().toPoint() - grab_offset_);
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    if (event->button() == Qt::LeftButton) moving_ = false;
  }

 private:
  QWidget& host_;
  std::function<void()> on_resized_;
  bool moving_ = false;
  QPoint grab_offset_;
};

class QtDragLayer final : public DragLayer {
 public:
  explicit QtDragLayer(DragLayerWidget* widget) : widget_(widget) {}

  // A widget must be destroyed on its own thread; from another one the deletion is left to that
  // thread's event loop.
  ~QtDragLayer() override {
    if (widget_.isNull()) return;  // gone with its window
    if (QThread::currentThread() == widget_->thread()) {
      delete widget_.data();
    } else {
      widget_->deleteLater();
    }
  }

  std::optional<PhysicalSize> client_size() const override {
    if (widget_.isNull()) return std::nullopt;
    const QWidget* host = widget_->parentWidget();
    const double scale = host->devicePixelRatioF();
    return PhysicalSize{static_cast<std::uint32_t>(std::lround(host->width() * scale)),
                        static_cast<std::uint32_t>(std::lround(host->height() * scale))};
  }

  void cover(const PixelBox& region) override {
    if (widget_.isNull()) return;
    QWidget* host = widget_->parentWidget();
    const double scale = host->devicePixelRatioF();
    // Qt places widgets in logical pixels while the region is physical: at scale 1.5, edges 30 and
    // 300 become 20 and 200, a mask 180 wide.
    const auto logical = [scale](std::int32_t physical) { return static_cast<int>(std::lround(physical / scale)); };
    widget_->setGeometry(0, 0, host->width(), host->height());
    // At least one pixel: an empty mask would let the whole layer take presses.
    const int left = logical(region.left);
    const int top = logical(region.top);
    const int right = std::max(left + 1, logical(region.right));
    const int bottom = std::max(top + 1, logical(region.bottom));
    widget_->setMask(QRegion(left, top, right - left, bottom - top));
    widget_->raise();
    widget_->show();
  }

 private:
  QPointer<DragLayerWidget> widget_;
};

class QtDragLayerHost final : public DragLayerHost {
 public:
  std::expected<std::unique_ptr<DragLayer>, DragLayerFailure> create_drag_layer(
      Window& window, std::function<void()> on_resized) override {
    auto* qt_window = dynamic_cast<QtWindow*>(&window);
    QWidget* host = qt_window != nullptr ? qt_window->widget() : nullptr;
    if (host == nullptr) return std::unexpected(DragLayerFailure::no_native_window);
    auto* widget = new DragLayerWidget(*host, std::move(on_resized));
    widget->raise();
    widget->show();
    return std::make_unique<QtDragLayer>(widget);
  }
};

}  // namespace

std::unique_ptr<DragLayerHost> make_qt_drag_layer_host() { return std::make_unique<QtDragLayerHost>(); }

}  // namespace tovanta::platform::qt
