#pragma once
// The dialogs on Qt Widgets: QFileDialog modal to its owner's window, QMessageBox without an owner. Each is shown
// with open() (no nested event loop) and answers from its `finished` signal.
//
// Create on any thread (nothing of Qt is made until the first dialog); use on the UI thread, once the QApplication
// exists.

#include <functional>
#include <memory>

#include "platform/dialogs.h"

class QWidget;

namespace tovanta::platform::qt {

// The top-level widget of an application window; null when it has none (any more).
using OwnerWidget = std::function<QWidget*(Window& owner)>;

// The widget of a window of the Qt shell.
QWidget* shell_window_widget(Window& window);

std::unique_ptr<Dialogs> make_qt_dialogs(OwnerWidget owner_widget = shell_window_widget);

}  // namespace tovanta::platform::qt
