#pragma once
// The quit-confirmation flow's shared generation counter and its watchdogs. Every step of the flow advances the
// counter; a watchdog forces the close only when the counter still holds the value it was armed with.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/async/runtime.h"
#include "core/log.h"
#include "logging/session_log.h"
#include "platform/app_handle.h"

namespace tovanta::quit {

inline constexpr std::string_view kQuitTarget = "Tovanta::commands::system";

// A managed state object. Copies share one counter, so a watchdog keeps the counter alive until it ends.
class QuitConfirmationState {
 public:
  // Adds 1 and returns the new generation.
  std::uint64_t advance() { return generation_->fetch_add(1) + 1; }
  std::uint64_t current() const { return generation_->load(); }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> generation_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

struct QuitWatchdog {
  std::uint64_t generation = 0;
  std::chrono::seconds timeout{0};
  std::string code;
  std::string reason;
};

inline constexpr auto kConfirmationTimeout = std::chrono::seconds(20);
inline constexpr std::string_view kConfirmationTimeoutCode = "QUIT_CONFIRMATION_TIMEOUT_FORCING_CLOSE";
inline constexpr std::string_view kConfirmationTimeoutReason = "renderer did not answer the quit confirmation";
inline constexpr auto kShutdownTimeout = std::chrono::seconds(30);
inline constexpr std::string_view kShutdownTimeoutCode = "QUIT_SHUTDOWN_TIMEOUT_FORCING_CLOSE";
inline constexpr std::string_view kShutdownTimeoutReason = "class leave or quit cleanup did not finish";

// What a watchdog needs of the application; the application handle and the runtime outlive every watchdog.
struct QuitServices {
  platform::AppHandle& app;
  async::Runtime& runtime;
  std::shared_ptr<logging::SessionLog> session_log;
};

// Starts run_quit_watchdog as a detached task and returns at once.
void spawn_quit_watchdog(const QuitServices& services, QuitConfirmationState state, QuitWatchdog watchdog);

// Sleeps for the time-out on the runtime's clock; when the generation has not moved, logs, writes the code to the
// session log, destroys every window and exits with 0.
async::Task<> run_quit_watchdog(QuitServices services, QuitConfirmationState state, QuitWatchdog watchdog);

// Destroys every window, logging each label with `line_prefix`, then asks the application to exit with 0.
// UI thread.
void destroy_windows_and_exit(platform::AppHandle& app, log::Level level, std::string_view line_prefix);

}  // namespace tovanta::quit
