#pragma once
// SIGTERM (a session logout) and SIGINT end the application through the same path as a quit from the page: the
// signal handler only writes the signal's number to a pipe, and the UI loop reads it and calls the handler.
//
// Threads: create and destroy on the UI thread after the QApplication exists; `on_signal` runs on the UI thread.

#include <functional>
#include <memory>

#include "core/result.h"

namespace tovanta::platform::qt {

class QuitSignalWatch {
 public:
  virtual ~QuitSignalWatch() = default;  // restores the default actions of both signals
};

// Installs the handlers of SIGTERM and SIGINT. Only one watch may exist at a time.
Result<std::unique_ptr<QuitSignalWatch>> watch_quit_signals(std::function<void(int signal)> on_signal);

}  // namespace tovanta::platform::qt
