// The watcher helper's autostart entries: the Windows tools' exact argument lists on a fake runner, and the XDG
// autostart file and systemd user timer on a temporary home, with the log lines and texts both share.

#include "autoconnect/watcher_autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "autoconnect/xdg_autostart.h"
#include "autoconnect_test_support.h"

namespace tovanta::autoconnect {
namespace {

namespace fs = std::filesystem;
using fakes::read_text;
using fakes::write_text;
using testing::XdgHome;
using Args = std::vector<std::string>;

// Exercises both ways of registering the watcher helper: command line tools whose runs are
// recorded, and files under a temporary configuration folder plus systemctl. Both fixtures put the
// fakes of one XdgHome and one of the two back ends into AutostartServices, so the same set,
// remove and query functions are called in either case. Replies for the runner are scripted per
// program ahead of the call that uses them and are taken in order; a run without a script
// succeeds. After the calls, the tests compare the recorded commands, the files and the log lines
// with exact expected values.
const std::string kRun = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Both text fields stay empty, so an error text that a test expects can come from the exit code
// alone.
platform::ProcessOutput exited(int code) { return {code, "", ""}; }

// The home must stay declared before the services, because members are initialised in declaration
// order and the services are built from it.
struct ToolEntries {
  XdgHome home;
  AutostartServices services{home.files(), home.system, make_tool_watcher_autostart(home.runner)};
};

TEST(ToolWatcherAutostart, AddsRemovesAndQueriesWithTheToolsArguments) {
  ToolEntries tools;
  // The path holds a space, so the command line needs quotes around it; without them Windows could
  // split it after "C:\Program".
  tools.home.system->executable = "C:\\Program Files\\Tovanta\\tovanta.exe";
  EXPECT_EQ(*watcher_helper_command_line(*tools.home.system),
            "\"C:\\Program Files\\Tovanta\\tovanta.exe\" --halvorn-watcher-helper");
  ASSERT_TRUE(set_watcher_autostart(tools.services, true));
  ASSERT_TRUE(set_watcher_scheduled_task(tools.services, true));
  ASSERT_TRUE(set_watcher_autostart(tools.services, false));
  ASSERT_TRUE(set_watcher_scheduled_task(tools.services, false));
  // The failing registry query makes the check go on to the scheduled task, so both queries end up
  // in the recorded list and the task alone is enough for true.
  tools.home.runner->script("reg", exited(1));
  tools.home.runner->script("schtasks", exited(0));
  EXPECT_TRUE(watcher_autostart_registered(tools.services));  // only the task exists

  const std::string line = "\"C:\\Program Files\\Tovanta\\tovanta.exe\" --halvorn-watcher-helper";
  // One entry per call above, in call order, the last two from the single query. The force
  // switches keep the tools from asking for confirmation, which nobody could answer here, and
  // MINUTE with 1 runs the task once a minute.
  const std::vector<std::pair<std::string, Args>> expected = {
      {"reg", {"add", kRun, "/v", "Tovanta Watcher", "/t", "REG_SZ", "/d", line, "/f"}},
      {"schtasks", {"/Create", "/TN", "Halvorn AutoConnect Helper", "/TR", line, "/SC", "MINUTE", "/MO", "1", "/F"}},
      {"reg", {"delete", kRun, "/v", "Tovanta Watcher", "/f"}},
      {"schtasks", {"/Delete", "/TN", "Halvorn AutoConnect Helper", "/F"}},
      {"reg", {"query", kRun, "/v", "Tovanta Watcher"}},
      {"schtasks", {"/Query", "/TN", "Halvorn AutoConnect Helper"}},
  };
  const auto ran = tools.home.runner->commands();
  // A fatal check, because the loop indexes the expected list by the number of commands that ran.
  ASSERT_EQ(ran.size(), expected.size());
  for (std::size_t i = 0; i < ran.size(); ++i) {
    EXPECT_EQ(ran[i].program, expected[i].first);
    EXPECT_EQ(ran[i].args, expected[i].second);
    EXPECT_EQ(ran[i].creation_flags, 0x08000000u);
  }
  // Adding logs one line before the tool runs and one after it succeeded, removing logs just the
  // result, and querying logs nothing: 2 + 2 + 1 + 1 lines.
  EXPECT_EQ(tools.home.log_lines(),
            (std::vector<std::string>{
                "registering autostart for watcher helper", "autostart registry update succeeded: enabled=true",
                "registering scheduled task: name=Halvorn AutoConnect Helper",
                "scheduled task update succeeded: enabled=true", "autostart registry update succeeded: enabled=false",
                "scheduled task update succeeded: enabled=false"}));
}

TEST(ToolWatcherAutostart, FailuresAndSkippedRemovals) {
  ToolEntries tools;
  auto& runner = *tools.home.runner;
  runner.script("reg", exited(1));
  EXPECT_EQ(set_watcher_autostart(tools.services, true).error(), "reg command failed with status exit code: 1");
  // The value is too large for a signed 32-bit int, so the cast gives -2147024891. The message has
  // to show it as unsigned hexadecimal, while a small code such as 1 stays decimal.
  runner.script("schtasks", exited(static_cast<int>(0x80070005u)));
  EXPECT_EQ(set_watcher_scheduled_task(tools.services, true).error(),
            "schtasks command failed with status exit code: 0x80070005");
  runner.script("reg", exited(1));
  runner.script("schtasks", exited(1));
  // On removal a non-zero exit code counts as nothing to remove and gives success. A tool that
  // could not be started at all, as in the next step, is an error even on removal.
  EXPECT_TRUE(set_watcher_autostart(tools.services, false));
  EXPECT_TRUE(set_watcher_scheduled_task(tools.services, false));
  runner.script("reg", fail("not found (os error 2)"));
  EXPECT_EQ(set_watcher_autostart(tools.services, false).error(), "failed to run reg command: not found (os error 2)");
  runner.script("schtasks", fail("not found (os error 2)"));
  EXPECT_EQ(set_watcher_scheduled_task(tools.services, true).error(),
            "failed to run schtasks command: not found (os error 2)");
  // The query has no error result: a tool that cannot run and a tool that finds nothing both count
  // as no entry.
  runner.script("reg", fail("x"));
  runner.script("schtasks", exited(1));
  EXPECT_FALSE(watcher_autostart_registered(tools.services));
  // A failed add leaves its opening line without a success line, and the removal whose tool could
  // not be started logs nothing, so seven calls that change entries and one query leave five
  // lines.
  EXPECT_EQ(
      tools.home.log_lines(),
      (std::vector<std::string>{
          "registering autostart for watcher helper", "registering scheduled task: name=Halvorn AutoConnect Helper",
          "autostart registry delete skipped or value missing", "scheduled task delete skipped or task missing",
          "registering scheduled task: name=Halvorn AutoConnect Helper"}));
  // No executable path: the error comes before anything runs or is logged.
  tools.home.system->executable.reset();
  // The runner still lists the earlier commands, so the check is that the count stays the same,
  // not that the list is empty.
  const auto before = runner.commands().size();
  EXPECT_EQ(set_watcher_autostart(tools.services, true).error(),
            "failed to resolve current exe: No such file or directory (os error 2)");
  EXPECT_EQ(runner.commands().size(), before);
}

// Each path is written in two formats with different escaping. A desktop entry is escaped twice,
// first for the quoted argument and then as a string value, so a dollar sign gets two backslashes
// and one backslash becomes four. A systemd unit doubles the dollar sign instead, escapes quotes
// and backslashes once and leaves backticks alone. Both double the percent sign, which would
// otherwise begin a field code or specifier.
TEST(XdgWatcherAutostart, QuotesTheExecutableForDesktopEntriesAndUnits) {
  struct Row {
    std::string path, exec, exec_start;
  };
  const std::vector<Row> rows = {
      {"/opt/a b/t", R"("/opt/a b/t" --halvorn-watcher-helper)", R"("/opt/a b/t" --halvorn-watcher-helper)"},
      {"/x/$HOME/t", R"("/x/\\$HOME/t" --halvorn-watcher-helper)", R"("/x/$$HOME/t" --halvorn-watcher-helper)"},
      {"/x/\"q\"/t", R"("/x/\\"q\\"/t" --halvorn-watcher-helper)", R"("/x/\"q\"/t" --halvorn-watcher-helper)"},
      {"/x/50%/t", R"("/x/50%%/t" --halvorn-watcher-helper)", R"("/x/50%%/t" --halvorn-watcher-helper)"},
      {"/x/b\\s/t", R"("/x/b\\\\s/t" --halvorn-watcher-helper)", R"("/x/b\\s/t" --halvorn-watcher-helper)"},
      {"/x/`c`/t", R"("/x/\\`c\\`/t" --halvorn-watcher-helper)", R"("/x/`c`/t" --halvorn-watcher-helper)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const HelperLaunch launch{row.path, "--halvorn-watcher-helper"};
    EXPECT_EQ(desktop_exec_value(launch), row.exec);
    EXPECT_EQ(systemd_exec_start_value(launch), row.exec_start);
  }
}

// The later paths are built from the earlier members, so the order of declaration matters here
// too. They name places where the code is expected to write; the fixture itself creates none of
// them.
struct XdgEntries {
  XdgHome home;
  AutostartServices services{home.files(), home.system, make_xdg_watcher_autostart(home.environment, home.runner)};
  fs::path config = home.dir.root() / "config";
  fs::path desktop = config / "autostart/tovanta-watcher.desktop";
  fs::path units = config / "systemd/user";
  // Enabling a timer that is wanted by timers.target makes systemd put a link at this place.
  fs::path link = units / "timers.target.wants/halvorn-autoconnect-helper.timer";

  // Makes the code see a running user manager. An empty file at this place under the runtime
  // folder is enough, as nothing has to answer on it; a test that does not call this gets the
  // scheduled task skipped.
  void start_user_manager() {
    home.environment->set("XDG_RUNTIME_DIR", (home.dir.root() / "run").string());
    write_text(home.dir.root() / "run/systemd/private", "");
  }
};

// Returns 0 when the file cannot be read, so a missing file fails the comparison with the wanted
// mode. The keyword struct is needed because a function of the same name hides the type.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(XdgWatcherAutostart, AddsQueriesAndRemovesTheFileAndTimer) {
  XdgEntries xdg;
  xdg.start_user_manager();
  xdg.home.system->executable = "/opt/my apps/tovanta";
  EXPECT_FALSE(watcher_autostart_registered(xdg.services));
  ASSERT_TRUE(set_watcher_autostart(xdg.services, true));
  EXPECT_EQ(read_text(xdg.desktop),
            "[Desktop Entry]\nType=Application\nName=Tovanta Watcher\nExec=\"/opt/my apps/tovanta\" "
            "--halvorn-watcher-helper\nNoDisplay=true\n");
  EXPECT_EQ(mode_of(xdg.desktop), 0600u);
  EXPECT_TRUE(watcher_autostart_registered(xdg.services));

  ASSERT_TRUE(set_watcher_scheduled_task(xdg.services, true));
  // With KillMode=process, stopping the service ends the helper's own process and leaves programs
  // it has started running.
  EXPECT_EQ(read_text(xdg.units / "halvorn-autoconnect-helper.service"),
            "[Unit]\nDescription=Halvorn AutoConnect Helper\n\n[Service]\nType=simple\nExecStart=\"/opt/my "
            "apps/tovanta\" --halvorn-watcher-helper\nKillMode=process\n");
  // The timer names no unit, so systemd starts the service with the same base name. That is why
  // the two files must keep matching names.
  EXPECT_EQ(read_text(xdg.units / "halvorn-autoconnect-helper.timer"),
            "[Unit]\nDescription=Halvorn AutoConnect Helper\n\n[Timer]\nOnCalendar=minutely\n\n[Install]\n"
            "WantedBy=timers.target\n");

  // The timer's link stands for the enabled timer (the fake systemctl made none).
  ASSERT_TRUE(set_watcher_autostart(xdg.services, false));
  EXPECT_FALSE(fs::exists(xdg.desktop));
  // The timer file is still in place at this point, yet the answer is false: a unit file that is
  // not linked as enabled does not count.
  EXPECT_FALSE(watcher_autostart_registered(xdg.services));
  fs::create_directories(xdg.link.parent_path());
  // The target is relative to the folder of the link, so one step up leads to the timer file
  // beside that folder.
  fs::create_symlink("../halvorn-autoconnect-helper.timer", xdg.link);
  EXPECT_TRUE(watcher_autostart_registered(xdg.services));

  ASSERT_TRUE(set_watcher_scheduled_task(xdg.services, false));
  EXPECT_FALSE(fs::exists(xdg.units / "halvorn-autoconnect-helper.timer"));
  EXPECT_FALSE(fs::exists(xdg.units / "halvorn-autoconnect-helper.service"));
  // The timer file the link pointed at is gone by now, so neither a missing link nor one without
  // its target may count as registered.
  EXPECT_FALSE(watcher_autostart_registered(xdg.services));

  std::vector<Args> systemctl;
  for (const auto& command : xdg.home.runner->commands()) {
    EXPECT_EQ(command.program, "systemctl");
    systemctl.push_back(command.args);
  }
  // The commands come from the two scheduled task calls, since the autostart file needs no
  // program. On adding, systemd must reread its units before it can enable the new timer; on
  // removing, the timer is disabled first and the reload comes last.
  EXPECT_EQ(systemctl, (std::vector<Args>{{"--user", "daemon-reload"},
                                          {"--user", "enable", "--now", "halvorn-autoconnect-helper.timer"},
                                          {"--user", "disable", "--now", "halvorn-autoconnect-helper.timer"},
                                          {"--user", "daemon-reload"}}));
  // The same six lines as with the Windows tools, including the word registry, because the texts
  // are shared by both back ends.
  EXPECT_EQ(xdg.home.log_lines(),
            (std::vector<std::string>{
                "registering autostart for watcher helper", "autostart registry update succeeded: enabled=true",
                "registering scheduled task: name=Halvorn AutoConnect Helper",
                "scheduled task update succeeded: enabled=true", "autostart registry update succeeded: enabled=false",
                "scheduled task update succeeded: enabled=false"}));
}

TEST(XdgWatcherAutostart, SkipsWithoutUserManagerAndReportsFailures) {
  XdgEntries xdg;
  // No user manager: the timer is skipped with one line and nothing runs; removing what is not there is skipped.
  ASSERT_TRUE(set_watcher_scheduled_task(xdg.services, true));
  ASSERT_TRUE(set_watcher_autostart(xdg.services, false));
  ASSERT_TRUE(set_watcher_scheduled_task(xdg.services, false));
  // The skip comes before any unit is written, so not even the folder for them appears.
  EXPECT_TRUE(xdg.home.runner->commands().empty());
  EXPECT_FALSE(fs::exists(xdg.units));
  EXPECT_EQ(xdg.home.log_lines(),
            (std::vector<std::string>{"registering scheduled task: name=Halvorn AutoConnect Helper",
                                      "scheduled task skipped: no user service manager, the logon entry starts the "
                                      "watcher helper",
                                      "autostart registry delete skipped or value missing",
                                      "scheduled task delete skipped or task missing"}));

  xdg.start_user_manager();
  // The two replies are used in order: the reload succeeds and enabling the timer then fails, so
  // the error belongs to the second command.
  xdg.home.runner->script("systemctl", exited(0));
  xdg.home.runner->script("systemctl", exited(1));
  EXPECT_EQ(set_watcher_scheduled_task(xdg.services, true).error(),
            "systemctl command failed with status exit code: 1");
  xdg.home.runner->script("systemctl", fail("No such file or directory (os error 2)"));
  EXPECT_EQ(set_watcher_scheduled_task(xdg.services, true).error(),
            "failed to run systemctl command: No such file or directory (os error 2)");

  // A file where the autostart folder should be.
  write_text(xdg.config / "autostart", "");
  // A plain file cannot hold the desktop entry, so the write fails. The rest of the message comes
  // from the system, so the test compares just its beginning.
  EXPECT_TRUE(set_watcher_autostart(xdg.services, true).error().starts_with("failed to write autostart file: "));
}

}  // namespace
}  // namespace tovanta::autoconnect
