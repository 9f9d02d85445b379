#pragma once
// The student overlay's three menu events, relayed to the main window: open the settings, go back to the
// application, and toggle the raised hand. Each listener returns at once; the window work runs as a detached task.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/async/runtime.h"
#include "core/json.h"
#include "overlay/pending_open_settings_state.h"
#include "platform/app_handle.h"

namespace tovanta::app {

inline constexpr std::string_view kOverlayOpenSettingsEvent = "studentOverlay:openSettings";
inline constexpr std::string_view kOverlayRestoreAppEvent = "studentOverlay:restoreApp";
inline constexpr std::string_view kOverlayHandRaiseEvent = "studentOverlay:handRaiseToggled";

struct HandRaiseDetail {
  bool is_raised = false;
  std::string nonce;
};

// The detail read from a hand-raise payload: booleans and texts only, anything else gives false and "".
HandRaiseDetail read_hand_raise(const Json& payload);
// The script that dispatches "halv-overlay-hand-raise" with the detail into the main page.
std::string hand_raise_script(const HandRaiseDetail& detail);

// Remembers the hand-raise nonces already relayed, so that the fallback's own re-emission is not relayed again.
// Keeps the newest few hundred.
class RelayedNonces {
 public:
  // True the first time a non-empty nonce is seen.
  bool first_time(const std::string& nonce);

 private:
  static constexpr std::size_t kKept = 256;
  std::mutex mutex_;
  std::set<std::string> seen_;
  std::deque<std::string> order_;
};

struct OverlayRelayServices {
  platform::AppHandle& app;
  async::Runtime& runtime;
  std::shared_ptr<overlay::PendingOpenSettingsState> pending_open_settings;
};

void on_overlay_open_settings(const OverlayRelayServices& services);
void on_overlay_restore_app(const OverlayRelayServices& services);
void on_overlay_hand_raise_toggled(const OverlayRelayServices& services, RelayedNonces& relayed,
                                   const platform::AppEvent& event);

async::Task<> open_settings_from_overlay(platform::AppHandle& app);
async::Task<> restore_main_from_overlay(platform::AppHandle& app);
async::Task<> relay_overlay_hand_raise(platform::AppHandle& app, Json payload);

// Registers the three application-wide listeners, in this order: open settings, restore, hand raise.
void install_overlay_relays(OverlayRelayServices services);

}  // namespace tovanta::app
