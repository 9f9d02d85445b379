#pragma once
// Joins the portable framework router to the Qt shell: the router's events reach the pages' listeners through the
// shell, the pages' "plugin:" calls, new documents, closed windows and window changes reach the router, and the
// services that only the shell can give (the pointer, pictures, developer tools, native listeners) are filled in.
//
// Threads: UI thread, like the shell and the router.

#include <memory>

#include "platform/linux/qt/qt_shell.h"

// The framework and configuration types stay opaque here; only the implementation sees them.
namespace tovanta::config {
class WindowPermissions;
}  // namespace tovanta::config

namespace tovanta::framework {
class FrameworkRouter;
struct FrameworkServices;
}  // namespace tovanta::framework

namespace tovanta::platform::qt {

// The shell's part of the framework's services; the caller adds the configuration's part.
std::shared_ptr<framework::FrameworkServices> shell_framework_services(QtShell& shell);

// A router whose events go to the shell's pages.
std::shared_ptr<framework::FrameworkRouter> make_framework_router(
    QtShell& shell, std::shared_ptr<const config::WindowPermissions> permissions);

// Hands the shell's framework hooks to `router`; the shell holds it weakly.
void connect_framework(QtShell& shell, const std::shared_ptr<framework::FrameworkRouter>& router);

}  // namespace tovanta::platform::qt
