#pragma once
// Desktop notifications with a title and a body that the user can click.
//
// Threads: UI thread only. Nothing waits: show() sends the notification and returns; `shown` runs later on the UI
// thread with the outcome, exactly once (dropped uncalled when the UI thread ends first). `activated` runs on the
// UI thread each time the user activates the notification.

#include <functional>
#include <string>

#include "core/result.h"

namespace tovanta::platform {

struct Notification {
  std::string app_id;  // the application's identifier, naming the sender to the desktop
  std::string title;
  std::string body;  // plain text
};

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Fails (through `shown`) with the notification service's error text.
  virtual void show(const Notification& notification, std::function<void()> activated,
                    std::function<void(Status)> shown) = 0;
};

}  // namespace tovanta::platform
