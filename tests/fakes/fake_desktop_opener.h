/*
 * Funnels the four open calls into one private record(), which logs the call's name and target and
 * then picks the result. The log and the failure text share one mutex, so a test can read or
 * change them while another thread opens things.
 */
#pragma once
// Records what it is asked to open; every call succeeds unless a failure text is set.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_opener.h"

namespace tovanta::fakes {

class FakeDesktopOpener final : public platform::DesktopOpener {
 public:
  struct Opened {
    std::string how;  // "show_item_in_folder", "open_path", "open_url", "open_with_default_app"
    std::string target;
    bool operator==(const Opened&) const = default;
  };

  Status show_item_in_folder(const std::string& path) override { return record("show_item_in_folder", path); }
  Status open_path(const std::string& path) override { return record("open_path", path); }
  Status open_url(const std::string& url) override { return record("open_url", url); }
  Status open_with_default_app(const std::string& path) override { return record("open_with_default_app", path); }

  // Stays in force for later calls until it is called again; nullopt makes them succeed.
  void fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(error);
  }
  std::vector<Opened> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  Status record(std::string how, const std::string& target) {
    std::lock_guard lock(mutex_);
    // Logged before the failure check, so refused calls also appear in opened().
    opened_.push_back({std::move(how), target});
    if (failure_) return fail(*failure_);
    return {};
  }

  mutable std::mutex mutex_;
  std::vector<Opened> opened_;
  std::optional<std::string> failure_;
};

}  // namespace tovanta::fakes
