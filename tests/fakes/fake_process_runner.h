#pragma once
// Records every command it is asked to run and answers from a script of outputs keyed by program name.

#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/process_runner.h"

namespace tovanta::fakes {

class FakeProcessRunner final : public platform::ProcessRunner {
 public:
  // The next run of `program` answers with `outcome`; unscripted runs exit 0 with no output.
  void script(const std::string& program, Result<platform::ProcessOutput> outcome);

  Result<platform::ProcessOutput> run(const platform::ProcessCommand& command) override;
  Result<int> spawn_detached(const platform::ProcessCommand& command) override;

  std::vector<platform::ProcessCommand> commands() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Result<platform::ProcessOutput>>> scripted_;
  std::vector<platform::ProcessCommand> commands_;
  int next_pid_ = 4000;
};

}  // namespace tovanta::fakes
