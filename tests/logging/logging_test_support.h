#pragma once
// Temporary folders and a log store wired to fake time, a fake environment and a fake machine.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "commands/logging.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_system_facts.h"
#include "fakes/temp_dir.h"
#include "ipc/ipc_fixture.h"
#include "logging/logging_state.h"
#include "logging/session_log.h"

namespace tovanta::logging::testing {

namespace fs = std::filesystem;

using fakes::read_text;
using fakes::write_text;

// A temporary folder whose `deep()` lies ten folders below it, so a search of a folder and its nine ancestors that
// starts there never leaves the temporary folder.
class TempDir : public fakes::TempDir {
 public:
  TempDir()
      : fakes::TempDir("tovanta-logging"),
        deep_(root() / "d1" / "d2" / "d3" / "d4" / "d5" / "d6" / "d7" / "d8" / "d9" / "d10") {
    fs::create_directories(deep_);
  }
  const fs::path& deep() const { return deep_; }

 private:
  fs::path deep_;
};

// The arguments of a level command.
inline Json log_args(std::string source, std::string message, Json details = nullptr) {
  return Json{{"source", std::move(source)}, {"message", std::move(message)}, {"details", std::move(details)}};
}

// Session-log sources on fakes: the working folder is `cwd`, no executable path, no recorded project folder, and
// standard-error lines are collected in `errors`.
struct FakeSources {
  std::shared_ptr<fakes::FakeEnvironment> env = std::make_shared<fakes::FakeEnvironment>();
  std::shared_ptr<fakes::FakeSystemFacts> system = std::make_shared<fakes::FakeSystemFacts>();
  std::shared_ptr<std::vector<std::string>> errors = std::make_shared<std::vector<std::string>>();

  explicit FakeSources(const fs::path& cwd) { system->working_dir = cwd; }

  SessionLogSources sources() const {
    return {env, system, std::nullopt, [errors = errors](std::string_view line) { errors->emplace_back(line); }};
  }
  std::shared_ptr<SessionLog> session_log() const { return std::make_shared<SessionLog>(sources()); }
};

// A file scope for tests: every path is in scope but those below a folder named "forbidden".
inline Status refuse_forbidden_folder(std::string_view, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (path.find("/forbidden/") != std::string::npos) return fail("forbidden path: " + path);
  }
  return {};
}

// The dispatcher with the logging commands registered and a LoggingState managed, all on fakes. Its working folder
// is an empty deep temporary folder, its data folder another one.
class LoggingCommandsTest : public ipc::testing::IpcTest {
 protected:
  TempDir temp;
  FakeSources fake{temp.deep()};
  std::shared_ptr<LoggingState> logging_state;

  void SetUp() override {
    fake.env->set("XDG_DATA_HOME", (temp.root() / "data").string());
    fake.env->set("HOME", (temp.root() / "home").string());
    commands::register_logging_commands(commands,
                                        {fake.env, fake.system, "com.example.app", "0.7.0", refuse_forbidden_folder});
  }

  // The state is made on first use, so a test can set up the environment first.
  LoggingState& store() {
    if (!logging_state) {
      logging_state = std::make_shared<LoggingState>(clock, fake.session_log());
      EXPECT_TRUE(states.manage(logging_state));
    }
    return *logging_state;
  }

  std::string run(const std::string& command, Json body = Json::object()) {
    store();
    return answer(command, std::move(body));
  }

  fs::path log_dir() const { return temp.root() / "data" / "com.example.app" / "logs"; }
};

}  // namespace tovanta::logging::testing
