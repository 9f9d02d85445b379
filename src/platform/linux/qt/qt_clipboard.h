#pragma once
// The clipboard of the desktop session through the GUI toolkit. UI thread only.

#include <memory>

#include "platform/clipboard.h"

namespace tovanta::platform::qt {

std::unique_ptr<Clipboard> make_qt_clipboard();

}  // namespace tovanta::platform::qt
