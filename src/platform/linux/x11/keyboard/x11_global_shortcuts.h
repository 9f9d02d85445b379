#pragma once
// System-wide shortcuts on X11: each one is a passive grab of its key on the root window, for every state of Caps
// Lock and Num Lock, on a connection of its own. Key events that the grabs bring in are read and dropped by a
// thread ("shortcut-drain") so they never pile up.

#include <memory>
#include <optional>
#include <string>

#include "platform/global_shortcuts.h"

namespace tovanta::platform::x11 {

// Connects on the first registration to `display` (the DISPLAY variable when absent). Any thread; calls are
// serialised. A combination that another client holds fails with a text that names BadAccess.
std::shared_ptr<GlobalShortcuts> make_x11_global_shortcuts(std::optional<std::string> display = std::nullopt);

}  // namespace tovanta::platform::x11
