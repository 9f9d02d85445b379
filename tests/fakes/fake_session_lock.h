#pragma once
// A session-lock source that a test drives: start() answers as scripted, report() plays a lock or an unlock.

#include <string>
#include <utility>

#include "platform/session_lock.h"

namespace tovanta::fakes {

class FakeSessionLockSource final : public platform::SessionLockSource {
 public:
  // What start() answers.
  Status start_result{};
  int start_calls = 0;

  std::string mechanism() const override { return "fake"; }

  Status start(platform::SessionLockHandler on_change) override {
    ++start_calls;
    if (!start_result) return start_result;
    handler_ = std::move(on_change);
    return {};
  }

  // The system reports a change; it reaches nobody unless start() succeeded.
  void report(bool locked, std::string source = "fake-session-notification") {
    if (handler_) handler_(platform::SessionLockChange{locked, std::move(source)});
  }

 private:
  platform::SessionLockHandler handler_;
};

}  // namespace tovanta::fakes
