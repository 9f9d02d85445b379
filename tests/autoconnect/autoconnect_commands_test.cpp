// The five auto-connect commands through the dispatcher, on a temporary XDG home with fake autostart entries and a
// fake process runner.

#include <gtest/gtest.h>

#include "autoconnect/pending_room.h"
#include "autoconnect_test_support.h"
#include "commands/autoconnect.h"
#include "fakes/fake_watcher_autostart.h"
#include "ipc/ipc_fixture.h"

namespace tovanta::commands {
namespace {

using autoconnect::testing::XdgHome;
using fakes::read_text;
using fakes::write_text;

// Runs the commands against fakes the test still holds. SetUp hands over shared pointers, so a
// change a test makes later, such as clearing the executable or setting a failure, is what the
// next command meets.
class AutoconnectCommandsTest : public ipc::testing::IpcTest {
 protected:
  XdgHome home;
  std::shared_ptr<fakes::FakeWatcherAutostart> entries = std::make_shared<fakes::FakeWatcherAutostart>();

  void SetUp() override {
    register_autoconnect_commands(commands, {{home.files(), home.system, entries}, {home.system, home.runner}});
  }
  autoconnect::WatcherFiles files() const { return home.files(); }
  // The closing brace is part of the tail, so it has to come last in an expected status. The paths
  // are worked out at each call from the current fake environment.
  std::string status_tail() const {
    return "\"configPath\":\"" + autoconnect::watcher_config_path(files()).string() + "\",\"logPath\":\"" +
           autoconnect::watcher_log_path(files()).string() + "\"}";
  }
};

// Leaves out the optional fields, so their defaults can be seen in what is stored and logged.
Json minimal_input() {
  return {{"schoolCode", "S1"},
          {"sessionKey", "sk"},
          {"deviceId", "dev"},
          {"licenseBaseUrl", "https://license.test"},
          {"proxyBaseUrl", "https://proxy.test"}};
}

// Each row changes the minimal input; an empty `stored_poll` marks an argument error that writes nothing.
TEST_F(AutoconnectCommandsTest, ConfigureDecodesDefaultsAndRefusals) {
  struct Row {
    const char* name;
    Json changes;
    std::optional<std::uint64_t> stored_poll;
  };
  // An absent or null interval becomes 5000 and one below 1000 is raised to it: 200 is stored as
  // 1000, while 1001 stays. Null is accepted for optional fields but refused for sessionKey; a
  // negative, a fraction or a wrong type is refused instead of being adjusted.
  const std::vector<Row> rows = {
      {"minimal", Json::object(), 5000},
      {"poll 200 raised", {{"pollIntervalMs", 200}}, 1000},
      {"poll 1000 kept", {{"pollIntervalMs", 1000}}, 1000},
      {"poll 1001 kept", {{"pollIntervalMs", 1001}}, 1001},
      {"poll null default", {{"pollIntervalMs", nullptr}}, 5000},
      {"optional nulls", {{"accountKind", nullptr}, {"grade", nullptr}, {"startNow", nullptr}}, 5000},
      {"sessionKey null", {{"sessionKey", nullptr}}, std::nullopt},
      {"poll negative", {{"pollIntervalMs", -1}}, std::nullopt},
      {"poll fraction", {{"pollIntervalMs", 1500.5}}, std::nullopt},
      {"grade number", {{"grade", 3}}, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this the configuration of an accepted row would still be there, and the check that a
    // refused row writes nothing would fail. Removing an absent file is no error, which the first
    // row relies on.
    std::filesystem::remove(autoconnect::watcher_config_path(files()));
    Json input = minimal_input();
    for (const auto& [key, value] : row.changes.items()) input[key] = value;
    const std::string reply = answer("orvel_autoconnect_configure", Json{{"input", input}});
    if (!row.stored_poll) {
      EXPECT_TRUE(reply.starts_with("rejected: invalid args `input` for command `orvel_autoconnect_configure`"))
          << reply;
      EXPECT_FALSE(std::filesystem::exists(autoconnect::watcher_config_path(files())));
      continue;
    }
    EXPECT_EQ(reply,
              "{\"enabled\":true,\"configured\":true,\"accountKind\":\"student\",\"autostartRegistered\":false,"
              "\"pendingRoom\":null," +
                  status_tail());
    const auto stored = autoconnect::read_watcher_config(files());
    // The outer level says whether reading worked, the inner whether a configuration exists; both
    // must hold before the double dereference.
    ASSERT_TRUE(stored && *stored);
    const auto& config = **stored;
    EXPECT_TRUE(config.enabled);
    EXPECT_EQ(config.account_kind, "student");
    EXPECT_EQ(config.grade, "");
    EXPECT_EQ(config.class_num, "");
    EXPECT_EQ(config.poll_interval_ms, *row.stored_poll);
    EXPECT_TRUE(config.launch_app_on_room_found);
  }
  EXPECT_EQ(answer("orvel_autoconnect_configure", Json{{"input", Json{{"sessionKey", "sk"}}}}).substr(0, 40),
            "rejected: invalid args `input` for comma");
  // Every accepted row started the watcher helper, none added an entry.
  const auto started = home.runner->commands();
  // Six rows carry a stored_poll, and startNow counts as true when absent or null, so each of them
  // started one process. A new accepted row raises this count; refused rows must not.
  ASSERT_EQ(started.size(), 6u);
  EXPECT_EQ(started[0].program, "/opt/tovanta/tovanta");
  EXPECT_EQ(started[0].args, std::vector<std::string>{"--halvorn-watcher-helper"});
  EXPECT_FALSE(entries->run_entry || entries->minute_task);
  EXPECT_EQ(home.log_lines().back(), "starting watcher helper process");
  // Apart from the account kind and the switches, the line records only whether a value was given,
  // so the session key and device id stay out of the log.
  EXPECT_EQ(home.log_lines().at(0),
            "configured watcher: accountKind=student hasSchoolCode=true hasGrade=false hasClassNum=false "
            "hasSessionKey=true hasDeviceId=true registerAutostart=false startNow=true");
}

// The steps run in a fixed order: store the configuration, add the logon entry, add the minute
// task. A failure ends the sequence and undoes nothing done before it.
TEST_F(AutoconnectCommandsTest, ConfigureWithAutostartAddsBothEntriesAndStopsAtTheFirstFailure) {
  Json input = minimal_input();
  input["registerAutostart"] = true;
  input["startNow"] = false;
  input["grade"] = "3";
  const auto reply = answer("orvel_autoconnect_configure", Json{{"input", input}});
  EXPECT_NE(reply.find("\"autostartRegistered\":true"), std::string::npos) << reply;
  EXPECT_TRUE(entries->run_entry && entries->minute_task);
  EXPECT_TRUE(home.runner->commands().empty());
  EXPECT_EQ(home.log_lines(),
            (std::vector<std::string>{
                "configured watcher: accountKind=student hasSchoolCode=true hasGrade=true hasClassNum=false "
                "hasSessionKey=true hasDeviceId=true registerAutostart=true startNow=false",
                "registering autostart for watcher helper", "autostart registry update succeeded: enabled=true",
                "registering scheduled task: name=Halvorn AutoConnect Helper",
                "scheduled task update succeeded: enabled=true"}));

  // A failed logon entry is the reply; the minute task is not touched and the new configuration stays.
  entries->minute_task = false;
  entries->run_entry_failure = "reg command failed with status exit code: 1";
  input["schoolCode"] = "S2";
  EXPECT_EQ(answer("orvel_autoconnect_configure", Json{{"input", input}}),
            "rejected: reg command failed with status exit code: 1");
  EXPECT_FALSE(entries->minute_task);
  // The second school code is on disk although the reply was an error, because the configuration
  // is written before the entries are added.
  EXPECT_EQ((*autoconnect::read_watcher_config(files()))->school_code, "S2");

  // Without an executable path the helper cannot start.
  entries->run_entry_failure.reset();
  // registerAutostart is switched off below, so the missing path is met when the helper is started
  // and not at a registration.
  home.system->executable.reset();
  input["registerAutostart"] = false;
  input["startNow"] = true;
  EXPECT_EQ(answer("orvel_autoconnect_configure", Json{{"input", input}}),
            "rejected: failed to resolve current exe: No such file or directory (os error 2)");
}

TEST_F(AutoconnectCommandsTest, StatusReportsAbsenceEntriesRoomsAndUnreadableConfiguration) {
  // One of the two entries is enough for autostartRegistered, and no configuration is needed for
  // it.
  entries->minute_task = true;
  EXPECT_EQ(answer("orvel_autoconnect_get_status", Json::object()),
            "{\"enabled\":false,\"configured\":false,\"accountKind\":null,\"autostartRegistered\":true,"
            "\"pendingRoom\":null," +
                status_tail());

  // A room time beyond 64 bits is given back exactly; the file stays.
  write_text(autoconnect::pending_room_path(files()),
             R"({"roomCode":"R1","hostName":"h","detectedAtMs":1267650600228229401496703205376,"source":"x"})");
  // The number is 2 to the power of 100, so reading it into a 64-bit integer would lose it; its
  // digits have to pass through unchanged.
  EXPECT_NE(answer("orvel_autoconnect_get_status", Json::object())
                .find("\"pendingRoom\":{\"roomCode\":\"R1\",\"hostName\":\"h\",\"detectedAtMs\":"
                      "1267650600228229401496703205376,\"source\":\"x\"},"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(autoconnect::pending_room_path(files())));

  // A broken configuration rejects the whole status rather than counting as absent.
  write_text(autoconnect::watcher_config_path(files()), "{not json");
  EXPECT_TRUE(
      answer("orvel_autoconnect_get_status", Json::object()).starts_with("rejected: failed to parse watcher config: "));
  EXPECT_TRUE(home.log_lines().empty());
}

TEST_F(AutoconnectCommandsTest, ConsumeTakesTheRoomOnceAndRemovesABadFile) {
  write_text(autoconnect::pending_room_path(files()),
             R"({"roomCode":"R1","hostName":null,"detectedAtMs":5,"source":"orvel-watcher"})");
  // The reply keeps a null hostName as null. The file goes with this call, so the next one finds
  // nothing and answers null.
  EXPECT_EQ(answer("orvel_autoconnect_consume_pending_room", Json::object()),
            R"({"roomCode":"R1","hostName":null,"detectedAtMs":5,"source":"orvel-watcher"})");
  EXPECT_EQ(answer("orvel_autoconnect_consume_pending_room", Json::object()), "null");
  // Valid JSON that is not an object counts as no room. It is removed too, otherwise later calls
  // would meet it again.
  write_text(autoconnect::pending_room_path(files()), "[]");
  EXPECT_EQ(answer("orvel_autoconnect_consume_pending_room", Json::object()), "null");
  EXPECT_FALSE(std::filesystem::exists(autoconnect::pending_room_path(files())));
}

TEST_F(AutoconnectCommandsTest, DisableRemovesFilesAndEntries) {
  // Never configured: both removals are skipped and the status says so.
  EXPECT_EQ(answer("orvel_autoconnect_disable_completely", Json::object()),
            "{\"enabled\":false,\"configured\":false,\"accountKind\":null,\"autostartRegistered\":false,"
            "\"pendingRoom\":null," +
                status_tail());
  // Absent entries are no error: each removal logs a skip, the logon entry first, and the closing
  // line still follows.
  EXPECT_EQ(home.log_lines(),
            (std::vector<std::string>{"autostart registry delete skipped or value missing",
                                      "scheduled task delete skipped or task missing", "watcher disabled completely"}));

  Json input = minimal_input();
  input["registerAutostart"] = true;
  ASSERT_FALSE(answer("orvel_autoconnect_configure", Json{{"input", input}}).starts_with("rejected"));
  write_text(autoconnect::pending_room_path(files()), "{}");
  // The task's removal fails: both removals ran, the files are gone and the last line is not written.
  entries->minute_task_failure = "failed to run schtasks command: not found";
  EXPECT_EQ(answer("orvel_autoconnect_disable_completely", Json::object()),
            "rejected: failed to run schtasks command: not found");
  EXPECT_FALSE(entries->run_entry);
  EXPECT_FALSE(std::filesystem::exists(autoconnect::watcher_config_path(files())));
  EXPECT_FALSE(std::filesystem::exists(autoconnect::pending_room_path(files())));
  // The failed task writes no line of its own, so the logon entry's success is the last.
  EXPECT_EQ(home.log_lines().back(), "autostart registry update succeeded: enabled=false");
}

TEST_F(AutoconnectCommandsTest, DevRoomFoundWritesThenAnnounces) {
  home.clock->set_unix_time_ms(1700000000123);
  EXPECT_EQ(answer("orvel_autoconnect_dev_room_found", Json{{"roomCode", "ROOM 7"}}), "null");
  // One text serves for the event payload and for the file read back, so both must agree in key
  // order as well as in values.
  const std::string room =
      R"({"roomCode":"ROOM 7","hostName":null,"detectedAtMs":1700000000123,"source":"dev-command"})";
  ASSERT_EQ(app.emitted().size(), 1u);
  EXPECT_EQ(app.emitted()[0].name, "orvel-autoconnect://room-found");
  EXPECT_EQ(app.emitted()[0].payload, room);
  EXPECT_FALSE(app.emitted()[0].target);
  EXPECT_EQ(autoconnect::pending_room_compact_json(*autoconnect::read_pending_room(files())), room);

  // The room cannot be written: its error is the reply and nothing is announced.
  write_text(home.dir.root() / "blocker", "");
  // XDG_DATA_HOME now names a plain file, so no folder can be made beneath it and the write fails.
  home.environment->set("XDG_DATA_HOME", (home.dir.root() / "blocker").string());
  EXPECT_TRUE(answer("orvel_autoconnect_dev_room_found", Json{{"roomCode", "X"}}).starts_with("rejected: failed to"));
  // Still the one event from before: the write comes first and its failure ends the command.
  EXPECT_EQ(app.emitted().size(), 1u);
}

}  // namespace
}  // namespace tovanta::commands
