#pragma once
// Notifications through the desktop's notification server (org.freedesktop.Notifications on the session bus), with
// the "default" action that a click on the notification invokes. The body goes out escaped when the server reads
// markup in bodies.
//
// Create on any thread (the bus is first used by the first show); use on the UI thread, once the QApplication
// exists; bus replies and clicks arrive there.

#include <memory>

#include "platform/notifier.h"

namespace tovanta::platform::qt {

std::unique_ptr<Notifier> make_dbus_notifier();

// Whether a notification server runs on the session bus or the bus can start one. UI thread; asks the bus.
bool notification_server_present();

}  // namespace tovanta::platform::qt
