#pragma once
// Notifications that are recorded instead of shown; the test clicks them (UI thread, like the real ones).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace tovanta::fakes {

class FakeNotifier final : public platform::Notifier {
 public:
  void show(const platform::Notification& notification, std::function<void()> activated,
            std::function<void(Status)> shown) override {
    if (failure) return shown(fail(*failure));
    notifications.push_back(notification);
    clicks.push_back(std::move(activated));
    shown({});
  }

  std::optional<std::string> failure;  // the service's error text for every show
  std::vector<platform::Notification> notifications;
  std::vector<std::function<void()>> clicks;  // one per shown notification
};

}  // namespace tovanta::fakes
