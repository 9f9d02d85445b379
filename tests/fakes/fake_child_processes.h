#pragma once
// Child processes without processes: a spawned child "runs" until a test ends it or it is killed. A child started
// with a ready-file path as its second argument (the keyboard-hook helper's command line) writes the scripted
// ready text there at once, as a helper would.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace tovanta::fakes {

struct FakeChildRecord {
  std::string program;
  std::vector<std::string> args;
  std::uint32_t id = 0;
  std::atomic<bool> killed{false};
  // Set by a test: the child has ended this way on its own.
  std::optional<platform::ChildExit> ended;
};

class FakeChildProcess final : public platform::ChildProcess {
 public:
  FakeChildProcess(std::shared_ptr<FakeChildRecord> record, std::shared_ptr<std::mutex> mutex)
      : record_(std::move(record)), mutex_(std::move(mutex)) {}
  std::uint32_t id() const override { return record_->id; }
  Result<std::optional<platform::ChildExit>> try_wait() override {
    std::lock_guard lock(*mutex_);
    if (record_->killed) return platform::ChildExit{std::nullopt, 9, "SIGKILL"};
    return record_->ended;
  }
  void kill_and_reap() override { record_->killed = true; }

 private:
  std::shared_ptr<FakeChildRecord> record_;
  std::shared_ptr<std::mutex> mutex_;
};

class FakeChildSpawner final : public platform::ChildSpawner {
 public:
  // What each new child writes into its ready file; none writes nothing.
  std::optional<std::string> ready_text = std::string("ok");
  // When set, spawn fails with this text; current_executable likewise.
  std::optional<std::string> spawn_failure;
  std::optional<std::string> executable_failure;

  Result<std::unique_ptr<platform::ChildProcess>> spawn(const std::string& program,
                                                        const std::vector<std::string>& args) override {
    std::lock_guard lock(*mutex_);
    if (spawn_failure) return fail(*spawn_failure);
    auto record = std::make_shared<FakeChildRecord>();
    record->program = program;
    record->args = args;
    record->id = next_id_++;
    children_.push_back(record);
    if (ready_text && args.size() >= 2) std::ofstream(args[1], std::ios::binary) << *ready_text;
    return std::make_unique<FakeChildProcess>(record, mutex_);
  }
  Result<std::string> current_executable() const override {
    if (executable_failure) return fail(*executable_failure);
    return std::string("/opt/tovanta/tovanta");
  }

  std::vector<std::shared_ptr<FakeChildRecord>> children() const {
    std::lock_guard lock(*mutex_);
    return children_;
  }
  // Children neither killed nor ended.
  std::size_t running() const {
    std::lock_guard lock(*mutex_);
    std::size_t count = 0;
    for (const auto& child : children_) count += (!child->killed && !child->ended) ? 1 : 0;
    return count;
  }
  void end(const std::shared_ptr<FakeChildRecord>& child, platform::ChildExit how) {
    std::lock_guard lock(*mutex_);
    child->ended = std::move(how);
  }

 private:
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::vector<std::shared_ptr<FakeChildRecord>> children_;
  std::uint32_t next_id_ = 7000;
};

}  // namespace tovanta::fakes
