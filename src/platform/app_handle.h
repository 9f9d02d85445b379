#pragma once
// The running application as commands see it: its windows by label, event emission, paths and exit. The desktop
// shell implements it; commands receive it through the IPC dispatcher.

namespace tovanta::platform {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
};

}  // namespace tovanta::platform
