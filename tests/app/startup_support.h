#pragma once
// Shared pieces of the start-up tests: a private data folder and the watcher log's messages.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "autoconnect/watcher_files.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"

namespace tovanta::testing {

// A temporary folder that serves as $XDG_DATA_HOME and $XDG_RUNTIME_DIR, removed at the end.
struct TempHome {
  std::filesystem::path root;
  std::shared_ptr<fakes::FakeEnvironment> environment = std::make_shared<fakes::FakeEnvironment>();
  std::shared_ptr<fakes::FakeClock> clock = std::make_shared<fakes::FakeClock>();

  explicit TempHome(const std::string& name)
      : root(std::filesystem::temp_directory_path() / ("tovanta-" + name + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    environment->set("XDG_DATA_HOME", (root / "data").string());
    environment->set("XDG_RUNTIME_DIR", (root / "run").string());
  }
  ~TempHome() { std::filesystem::remove_all(root); }

  autoconnect::WatcherFiles files() const { return {environment, clock}; }

  // The messages of the watcher log, without their time stamps.
  std::vector<std::string> watcher_log() const {
    std::ifstream in(autoconnect::watcher_log_path(files()));
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(in, line)) {
      const auto close = line.find("] ");
      messages.push_back(close == std::string::npos ? line : line.substr(close + 2));
    }
    return messages;
  }
};

}  // namespace tovanta::testing
