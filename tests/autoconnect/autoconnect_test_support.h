/*
 * Builds a private home for the auto-connect tests: the constructor sets HOME and both XDG folders
 * below one temporary directory. files() hands out the same shared environment and clock each
 * time, so a later change to either shows in the next path lookup, and log_lines() reads the log
 * through it.
 */
#pragma once
// A temporary XDG home with fake environment, clock, executable and process runner, and the watcher log's lines
// without their time stamps.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "autoconnect/watcher_files.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_system_facts.h"
#include "fakes/temp_dir.h"

namespace tovanta::autoconnect::testing {

struct XdgHome {
  fakes::TempDir dir{"tovanta-autoconnect"};
  std::shared_ptr<fakes::FakeEnvironment> environment = std::make_shared<fakes::FakeEnvironment>();
  std::shared_ptr<fakes::FakeClock> clock = std::make_shared<fakes::FakeClock>();
  std::shared_ptr<fakes::FakeSystemFacts> system = std::make_shared<fakes::FakeSystemFacts>();
  std::shared_ptr<fakes::FakeProcessRunner> runner = std::make_shared<fakes::FakeProcessRunner>();

  XdgHome() {
    environment->set("HOME", dir.root().string());
    environment->set("XDG_CONFIG_HOME", (dir.root() / "config").string());
    environment->set("XDG_DATA_HOME", (dir.root() / "data").string());
    system->executable = "/opt/tovanta/tovanta";
  }
  WatcherFiles files() const { return {environment, clock}; }

  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(fakes::read_text(watcher_log_path(files())));
    // Drops the text up to the first "] ": for "[t] abc" the find gives 2 and the rest starts at
    // 4, "abc". A later "] " inside the message stays.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
  }
};

}  // namespace tovanta::autoconnect::testing
