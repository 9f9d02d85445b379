#pragma once
// Lock and unlock of the user's session, as the system reports them.
//
// Threads: start() and the change callback run on the UI thread.

#include <functional>
#include <string>

#include "core/result.h"

namespace tovanta::platform {

struct SessionLockChange {
  bool locked = false;
  // What reported the change, such as "logind-session-notification".
  std::string source;
};

using SessionLockHandler = std::function<void(const SessionLockChange&)>;

class SessionLockSource {
 public:
  virtual ~SessionLockSource() = default;
  // The notification mechanism in a few words for log lines ("Windows", "logind"); meaningful after start().
  virtual std::string mechanism() const = 0;
  // Starts reporting every lock and unlock to `on_change` for the life of the source. Fails with a text when the
  // session offers no notification of them; nothing is reported then. Called at most once.
  virtual Status start(SessionLockHandler on_change) = 0;
};

}  // namespace tovanta::platform
