/*
 * Calls the system commands by their IPC names and compares the reply text, with fakes standing in
 * for environment, folders, processes, process runner and machine identity. SetUp fills the fakes,
 * a test adjusts what it needs, and register_commands hands everything to the code under test.
 * answer then returns the reply as JSON text, or "rejected: " followed by the message. Effects are
 * read back from the fakes: the commands given to runner, the exit code kept by app, and captured
 * log lines.
 */
#include <gtest/gtest.h>

#include "commands/system.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_environment.h"
#include "fakes/fake_machine_identity.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_processes.h"
#include "fakes/fake_system_facts.h"
#include "fakes/fake_user_folders.h"
#include "fakes/test_telemetry.h"
#include "ipc/ipc_fixture.h"

namespace tovanta::commands {
namespace {

using platform::ProcessPathError;

// The fakes are held by shared pointers, so a test can still change them after registration and
// the next call sees it. product_name, version and relaunch are plain values handed over at
// registration, so they must be set before it.
class SystemCommands : public ipc::testing::IpcTest {
 protected:
  fakes::TestTelemetry telemetry;
  std::shared_ptr<fakes::FakeEnvironment> environment =
      std::make_shared<fakes::FakeEnvironment>(std::initializer_list<std::pair<const std::string, std::string>>{
          {"HOME", "/home/teacher"}, {"CLASS_ROOM", "3-B"}});
  std::shared_ptr<fakes::FakeSystemFacts> facts = std::make_shared<fakes::FakeSystemFacts>();
  std::shared_ptr<fakes::FakeUserFolders> folders = std::make_shared<fakes::FakeUserFolders>();
  std::shared_ptr<fakes::FakeProcesses> processes = std::make_shared<fakes::FakeProcesses>();
  std::shared_ptr<fakes::FakeProcessRunner> runner = std::make_shared<fakes::FakeProcessRunner>();
  std::shared_ptr<fakes::FakeMachineIdentity> machine = std::make_shared<fakes::FakeMachineIdentity>();
  // Selects the kind of watcher that start_update_relaunch_watcher launches: PowerShell by
  // default, the POSIX shell in the last test.
  RelaunchScript relaunch = RelaunchScript::powershell;
  std::string product_name = "Tovanta";
  std::string version = "1.4.2";

  void SetUp() override {
    facts->executable = "/opt/tovanta/tovanta";
    facts->os_release = "12";
    // 4242 is the id the fake reports for the running process. The path differs from
    // facts->executable, which shows which source a command used, and it holds both kinds of quote
    // to try the quoting.
    processes->executables[4242] = "/opt/tovanta/O'Brien\u2019s/tovanta";
    // The space in "ROOM 1" shows that arguments are passed on as a list and not joined and split
    // again.
    processes->own_arguments = {"--autoconnect-room", "ROOM 1"};
  }

  // Called by each test and not by SetUp, so that a test can first change the values that are
  // handed over here.
  void register_commands() {
    register_system_commands(commands, {{environment, facts, folders, product_name, version, "com.tovanta.app"},
                                        processes,
                                        runner,
                                        machine,
                                        relaunch,
                                        telemetry.failure_recorder()});
  }
};

TEST_F(SystemCommands, RegistrationsMatchTheCommandTable) {
  register_commands();
  EXPECT_TRUE(commands.validate(states));
}

TEST_F(SystemCommands, GoldenFacts) {
  register_commands();
  // Platform and architecture come from the build itself, so the expected text fits whatever
  // target the tests are built for. The other facts come from the fakes.
  const std::string os(platform::build_target_platform());
  const std::string arch(platform::build_target_arch());
  // Replies are compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(answer("get_app_info", Json::object()),
            R"({"name":"Tovanta","version":"1.4.2","orvel_version":"2.12.1","debug":false})");
  EXPECT_EQ(answer("get_system_info", Json::object()), R"({"os":")" + os + R"(","os_version":"12","arch":")" + arch +
                                                           R"(","hostname":"classroom-pc","username":"teacher"})");
  EXPECT_EQ(answer("get_arch", Json::object()), "\"" + arch + "\"");
  EXPECT_EQ(answer("get_platform", Json::object()), "\"" + os + "\"");
  // A folder that cannot be found is null in this list and the call still succeeds, whereas
  // get_path rejects the same folder. resource_dir is the directory of facts->executable.
  folders->downloads_dir.reset();
  EXPECT_EQ(answer("get_app_paths", Json::object()),
            R"({"app_config_dir":"/home/teacher/.config/com.tovanta.app",)"
            R"("app_data_dir":"/home/teacher/.config/com.tovanta.app",)"
            R"("app_local_data_dir":"/home/teacher/.local/share/com.tovanta.app",)"
            R"("app_cache_dir":"/home/teacher/.cache/com.tovanta.app",)"
            R"("app_log_dir":"/home/teacher/.local/share/com.tovanta.app/logs",)"
            R"("resource_dir":"/opt/tovanta","home_dir":"/home/teacher","desktop_dir":"/home/teacher/Desktop",)"
            R"("document_dir":"/home/teacher/Documents","download_dir":null,"temp_dir":"/tmp"})");
}

TEST_F(SystemCommands, FallbacksWhenFactsAreMissing) {
  // Cleared before registration, as these values are handed over there. An empty name falls back
  // to "Tovanta" and an empty version to "0.0.0".
  product_name.clear();
  version.clear();
  facts->host.reset();
  facts->user.reset();
  register_commands();
  EXPECT_EQ(answer("get_app_info", Json::object()),
            R"({"name":"Tovanta","version":"0.0.0","orvel_version":"2.12.1","debug":false})");
  const auto info = parse_json(answer("get_system_info", Json::object()));
  ASSERT_TRUE(info);
  // The two fallbacks differ in case, "unknown" for the host and "Unknown" for the user, and both
  // spellings are part of the reply.
  EXPECT_EQ((*info)["hostname"], "unknown");
  EXPECT_EQ((*info)["username"], "Unknown");
}

TEST_F(SystemCommands, GetPathNamesAndTheirFailures) {
  register_commands();
  // Several names lead to one folder, in camel case as well as snake case. Matching is
  // case-sensitive, so "documents" works and "Documents" is rejected. An empty name is rejected
  // too, with nothing after the colon.
  const struct {
    std::string_view name;
    std::string reply;
  } cases[] = {
      {"tmp", R"("/tmp")"},
      {"temp", R"("/tmp")"},
      {"home", R"("/home/teacher")"},
      {"documents", R"("/home/teacher/Documents")"},
      {"document", R"("/home/teacher/Documents")"},
      {"appLog", R"("/home/teacher/.local/share/com.tovanta.app/logs")"},
      {"app_local_data", R"("/home/teacher/.local/share/com.tovanta.app")"},
      {"resource", R"("/opt/tovanta")"},
      {"Documents", "rejected: Unknown path type: Documents"},
      {"", "rejected: Unknown path type: "},
  };
  for (const auto& c : cases) EXPECT_EQ(answer("get_path", Json{{"name", c.name}}), c.reply) << c.name;

  folders->downloads_dir.reset();
  // Has to exist before the call, since it can only see log lines written during its lifetime.
  fakes::ScopedCapture capture;
  EXPECT_EQ(answer("get_path", Json{{"name", "downloads"}}), "rejected: Failed to get path: downloads");
  EXPECT_TRUE(capture.sink().contains("get_path failed: Failed to get path: downloads"));
  // An absent key is refused with the argument error that names key and command, not with the
  // command's own "Unknown path type".
  EXPECT_EQ(answer("get_path", Json::object()),
            "rejected: invalid args `name` for command `get_path`: command get_path missing required key name");
}

TEST_F(SystemCommands, CurrentDirAndEnvironment) {
  register_commands();
  fakes::ScopedCapture capture;
  // The fake has no working directory until the test sets one, so the first call takes the failure
  // path. The message goes both to the caller and to the log.
  EXPECT_EQ(answer("get_current_dir", Json::object()), "rejected: No such file or directory (os error 2)");
  EXPECT_TRUE(capture.sink().contains("get_current_dir failed: No such file or directory (os error 2)"));
  facts->working_dir = std::filesystem::path("/home/teacher/class");
  EXPECT_EQ(answer("get_current_dir", Json::object()), R"("/home/teacher/class")");

  EXPECT_EQ(answer("get_env_var", Json{{"name", "CLASS_ROOM"}}), R"("3-B")");
  // An unset variable is an ordinary answer, null, and not a rejection.
  EXPECT_EQ(answer("get_env_var", Json{{"name", "NOT_SET"}}), "null");
}

TEST_F(SystemCommands, HardwareIdentifier) {
  register_commands();
  machine->machine = {"3d1219c7-c4c5-404a-adfd-a4c04f4e4d32"};
  // Pins the identifier derived from this machine id. A change in the derivation would give the
  // same machine a different id.
  EXPECT_EQ(answer("initial_setup_get_hardware_id", Json::object()),
            R"("ORVEL-db31b1b384b1aa72e4c14f705651f30ce1ccd09591b24b0ca99d0387c55d9f87")");
  // With no machine id to derive from, the command must reject; an identifier made from nothing
  // would be the same on every such machine.
  machine->machine.clear();
  EXPECT_EQ(answer("initial_setup_get_hardware_id", Json::object()), "rejected: hardware_identifier_unavailable");
}

TEST_F(SystemCommands, RestartStartsTheSameExecutableWithItsArgumentsThenExits) {
  register_commands();
  fakes::ScopedCapture capture;
  EXPECT_EQ(answer("restart_app", Json::object()), "null");
  ASSERT_EQ(runner->commands().size(), 1u);
  // The path comes from processes, not from facts->executable, and is passed on unescaped because
  // no shell is involved.
  EXPECT_EQ(runner->commands()[0].program, "/opt/tovanta/O'Brien\u2019s/tovanta");
  EXPECT_EQ(runner->commands()[0].args, (std::vector<std::string>{"--autoconnect-room", "ROOM 1"}));
  // Exit code 0 shows that the exit was requested; the failing case below leaves it unset.
  EXPECT_EQ(app.exit_code(), 0);
  EXPECT_TRUE(capture.sink().contains("[system] Restarting app..."));
}

TEST_F(SystemCommands, ClearWebCacheEmptiesTheShellsCachesAndKeepsRunning) {
  register_commands();
  EXPECT_EQ(answer("clear_web_cache", Json::object()), "null");
  EXPECT_EQ(app.web_cache_clears(), 1);
  // An empty exit code means that no exit was requested.
  EXPECT_EQ(app.exit_code(), std::nullopt);
}

TEST_F(SystemCommands, RestartThatCannotStartKeepsTheApplicationRunning) {
  register_commands();
  // Makes the fake runner fail for this program. The reply is still null, but exiting now would
  // leave the user with no running application, so no exit code may be set.
  runner->script("/opt/tovanta/O'Brien\u2019s/tovanta", fail("Permission denied (os error 13)"));
  EXPECT_EQ(answer("restart_app", Json::object()), "null");
  EXPECT_EQ(app.exit_code(), std::nullopt);
}

TEST_F(SystemCommands, UpdateRelaunchWatcherWithPowerShell) {
  // The typographic quote in the log folder must not stop the command from being built.
  folders->temp_dir = "C:\\Users\\Kim\u2019s PC\\Temp";
  register_commands();
  fakes::ScopedCapture capture;
  EXPECT_EQ(answer("start_update_relaunch_watcher", Json::object()), "null");
  ASSERT_EQ(runner->commands().size(), 1u);
  const auto command = runner->commands()[0];
  EXPECT_EQ(command.program, "powershell.exe");
  EXPECT_EQ(command.args.at(5), "-EncodedCommand");
  EXPECT_EQ(command.creation_flags, 0x08000200u);
  EXPECT_TRUE(capture.sink().contains(
      "[system] Starting update relaunch watcher for pid=4242 exe=/opt/tovanta/O'Brien\u2019s/tovanta"));

  // The first failure happens while finding the executable, the second while starting the watcher.
  // Each has its own prefix, so the caller can tell them apart.
  processes->executables[4242] =
      std::unexpected(ProcessPathError{ProcessPathError::Step::resolve, "Permission denied (os error 13)"});
  EXPECT_EQ(answer("start_update_relaunch_watcher", Json::object()),
            "rejected: Failed to resolve current executable: Permission denied (os error 13)");
  // Restored so that the next call gets past the path lookup and reaches the failing spawn.
  processes->executables[4242] = "/opt/tovanta/tovanta";
  runner->script("powershell.exe", fail("No such file or directory (os error 2)"));
  EXPECT_EQ(answer("start_update_relaunch_watcher", Json::object()),
            "rejected: Failed to spawn update relaunch watcher: No such file or directory (os error 2)");
}

TEST_F(SystemCommands, UpdateRelaunchWatcherWithoutPowerShellPassesValuesAsParameters) {
  relaunch = RelaunchScript::posix_shell;
  register_commands();
  EXPECT_EQ(answer("start_update_relaunch_watcher", Json::object()), "null");
  ASSERT_EQ(runner->commands().size(), 1u);
  const auto command = runner->commands()[0];
  // setsid gives the shell a session of its own, so that the watcher can outlive the application
  // it waits for.
  EXPECT_EQ(command.program, "setsid");
  ASSERT_GE(command.args.size(), 7u);
  EXPECT_EQ(command.args[0], "sh");
  EXPECT_EQ(command.args[1], "-c");
  // With sh -c, the argument after the script becomes $0 and the following ones $1, $2 and $3:
  // here log path, process id and executable. As parameters they need no escaping.
  EXPECT_EQ(command.args[2].find("O'Brien"), std::string::npos);  // never inside the script text
  EXPECT_EQ(command.args[4], "/tmp/halvorn-updater-relauncher.log");
  EXPECT_EQ(command.args[5], "4242");
  EXPECT_EQ(command.args[6], "/opt/tovanta/O'Brien\u2019s/tovanta");
}

}  // namespace
}  // namespace tovanta::commands
