#pragma once
// Whether the student overlay asked for the settings screen since the main page last checked. A managed state
// object; the overlay's relay sets the flag and check_pending_open_settings takes it back, each with one swap.

#include <atomic>

namespace tovanta::overlay {

class PendingOpenSettingsState {
 public:
  void request() { flag_.exchange(true); }
  // The flag's value before it is cleared.
  bool take() { return flag_.exchange(false); }

 private:
  std::atomic<bool> flag_{false};
};

}  // namespace tovanta::overlay
