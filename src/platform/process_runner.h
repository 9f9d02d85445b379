#pragma once
// Starting external programs. Always an argument vector, never a shell command line.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace tovanta::platform {

struct ProcessCommand {
  std::string program{};            // a path, or a name looked up in PATH
  std::vector<std::string> args{};  // not including the program itself
  std::optional<std::string> working_dir{};
  std::optional<std::string> stdin_data{};  // written to the child's standard input, then closed
  std::uint32_t creation_flags = 0;         // Windows process creation flags (CREATE_NO_WINDOW, ...); ignored elsewhere
  // How long run() lets the program take before it kills it; none: kDefaultProcessTimeout.
  std::optional<std::chrono::milliseconds> timeout{};
};

inline constexpr std::chrono::milliseconds kDefaultProcessTimeout{60'000};

struct ProcessOutput {
  int exit_code = -1;  // -1 when the child ended through a signal
  std::string stdout_data;
  std::string stderr_data;
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Runs the program to its end and captures both output streams. Fails with "message (os error N)" when the
  // program cannot be started, and with "{program} did not finish within {N} ms and was killed" when it outlives
  // its time-out. Blocking: call it on the blocking pool.
  virtual Result<ProcessOutput> run(const ProcessCommand& command) = 0;
  // Starts the program and does not wait for it; its output goes nowhere. Returns the process id.
  virtual Result<int> spawn_detached(const ProcessCommand& command) = 0;
};

}  // namespace tovanta::platform
