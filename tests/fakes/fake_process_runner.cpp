/*
 * Logs each command and answers it from a first-in, first-out queue for its program. Detached
 * spawns go through run() as well, so they are logged and use up scripted outcomes in the same
 * way.
 */
#include "fakes/fake_process_runner.h"

namespace tovanta::fakes {

void FakeProcessRunner::script(const std::string& program, Result<platform::ProcessOutput> outcome) {
  std::lock_guard lock(mutex_);
  scripted_[program].push_back(std::move(outcome));
}

Result<platform::ProcessOutput> FakeProcessRunner::run(const platform::ProcessCommand& command) {
  std::lock_guard lock(mutex_);
  commands_.push_back(command);
  auto& queue = scripted_[command.program];
  if (queue.empty()) return platform::ProcessOutput{0, "", ""};
  auto outcome = std::move(queue.front());
  queue.pop_front();
  return outcome;
}

Result<int> FakeProcessRunner::spawn_detached(const platform::ProcessCommand& command) {
  // run() takes and releases mutex_ itself, so the lock below comes after it. Only a scripted
  // error matters here; a scripted output still yields a pid, whatever its exit code.
  auto outcome = run(command);
  if (!outcome) return fail(outcome.error());
  std::lock_guard lock(mutex_);
  return next_pid_++;
}

std::vector<platform::ProcessCommand> FakeProcessRunner::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

}  // namespace tovanta::fakes
