/*
 * Tests the commands that open paths and links outside the application, then the pieces beneath
 * them. The fixture tests send JSON requests to the registered commands and compare three things:
 * the reply text, the calls noted by a fake opener, and the failures handed to a callback. A
 * separate test drives the xdg opener with a fake process runner and compares programs and
 * arguments. The last test checks how argument lists are written as Windows command lines. The
 * fakes accumulate what they see, so expected lists cover a test from its start and depend on
 * request order.
 */
#include "commands/shell_open.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "fakes/capture_sink.h"
#include "fakes/fake_desktop_opener.h"
#include "fakes/fake_process_runner.h"
#include "fakes/temp_dir.h"
#include "files/open_targets.h"
#include "ipc/ipc_fixture.h"
#include "platform/linux/xdg_desktop_opener.h"

namespace tovanta::commands {
namespace {

namespace fs = std::filesystem;
using Opened = fakes::FakeDesktopOpener::Opened;

// Owns its strings because the callback receives views that may not outlive the call. The
// defaulted comparison lets a test match the whole vector, including count and order.
struct RecordedFailure {
  std::string command;
  std::string error;
  monitoring::ContextPairs pairs;
  bool operator==(const RecordedFailure&) const = default;
};

class ShellOpenCommands : public ipc::testing::IpcTest {
 protected:
  fakes::TempDir temp{"tovanta-open"};
  // Shared with the registered commands, so a test can make it fail and read back what it was
  // asked to open.
  std::shared_ptr<fakes::FakeDesktopOpener> opener = std::make_shared<fakes::FakeDesktopOpener>();
  // Held by the callback while it appends, so reports from different threads cannot corrupt the
  // vector.
  std::mutex failures_mutex;
  std::vector<RecordedFailure> failures;

  void SetUp() override {
    // The callback captures this fixture by pointer, so the commands must not report failures once
    // the fixture is gone.
    register_shell_open_commands(commands, {opener, [this](std::string_view command, std::string_view error,
                                                           const monitoring::ContextPairs& pairs) {
                                              std::lock_guard lock(failures_mutex);
                                              failures.push_back({std::string(command), std::string(error), pairs});
                                            }});
  }
};

TEST_F(ShellOpenCommands, RegistrationsMatchTheCommandTable) { EXPECT_TRUE(commands.validate(states)); }

TEST_F(ShellOpenCommands, AMissingPathIsRecordedAndStartsNothing) {
  // Must exist before the first request, because the log lines are checked through it further
  // down.
  fakes::ScopedCapture capture;
  // The folder exists and the file does not. The space in the name shows that the path reaches the
  // messages unaltered.
  const std::string missing = (temp.root() / "no such.pdf").string();
  for (const std::string command : {"shell_show_item_in_folder", "shell_open_path"}) {
    EXPECT_EQ(answer(command, Json{{"path", missing}}), "rejected: Path does not exist: " + missing);
  }
  EXPECT_TRUE(opener->opened().empty());
  // The recorded error is the reply without its "rejected: " prefix, and the path is passed along
  // as context.
  EXPECT_EQ(failures, (std::vector<RecordedFailure>{
                          {"shell_show_item_in_folder", "Path does not exist: " + missing, {{"path", missing}}},
                          {"shell_open_path", "Path does not exist: " + missing, {{"path", missing}}}}));
  EXPECT_TRUE(capture.sink().contains("[shell] Showing item in folder: " + missing));
  EXPECT_TRUE(capture.sink().contains("[shell] Opening path: " + missing));

  // open_file_with_default_app neither tests nor logs: the opener is asked anyway.
  EXPECT_EQ(answer("open_file_with_default_app", Json{{"path", missing}}), "null");
  // A single entry also proves that the two rejected requests above added nothing to the opener's
  // list.
  EXPECT_EQ(opener->opened(), (std::vector<Opened>{{"open_with_default_app", missing}}));
  // Still two records, one from each of the first two commands, so the third request logged
  // nothing.
  EXPECT_EQ(capture.sink().records().size(), 2u);
}

TEST_F(ShellOpenCommands, StartFailuresAreAnsweredAndOnlyTheDefaultAppRecordsThem) {
  const std::string folder = temp.root().string();
  // The folder exists, so the path check passes and the error in the replies below comes from the
  // opener.
  opener->fail_with("No such file or directory (os error 2)");
  EXPECT_EQ(answer("shell_show_item_in_folder", Json{{"path", folder}}),
            "rejected: No such file or directory (os error 2)");
  EXPECT_EQ(answer("shell_open_path", Json{{"path", folder}}), "rejected: No such file or directory (os error 2)");
  EXPECT_EQ(answer("shell_open_external", Json{{"url", "https://x"}}),
            "rejected: No such file or directory (os error 2)");
  // Has to stand before the next request, which does record its failure.
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(answer("open_file_with_default_app", Json{{"path", folder}}),
            "rejected: Failed to open: No such file or directory (os error 2)");
  EXPECT_EQ(failures, (std::vector<RecordedFailure>{{"open_file_with_default_app",
                                                     "Failed to open: No such file or directory (os error 2)",
                                                     {{"path", folder}}}}));
  // The fake notes failed calls too. The list shows that the four commands reach four different
  // opener methods.
  EXPECT_EQ(opener->opened(), (std::vector<Opened>{{"show_item_in_folder", folder},
                                                   {"open_path", folder},
                                                   {"open_url", "https://x"},
                                                   {"open_with_default_app", folder}}));
}

// Both doors that hand a path to the default program start no program: launchers (by name or through a link) and
// executables are refused, documents and folders open.
TEST_F(ShellOpenCommands, ProgramsAreNeverOpened) {
  const auto at = [&](std::string name) { return (temp.root() / name).string(); };
  fakes::write_text(at("doc.pdf"), "%PDF");
  fakes::write_text(at("run.sh"), "#!/bin/sh");
  ::chmod(at("run.sh").c_str(), 0755);
  // The upper-case suffix checks that launchers are recognised whatever the case of their name.
  fakes::write_text(at("app.DESKTOP"), "[Desktop Entry]");
  // Both links carry document names but lead to a launcher and an executable, so judging the
  // link's own name would let them through.
  fs::create_symlink(at("app.DESKTOP"), at("harmless.pdf"));
  fs::create_symlink(at("run.sh"), at("notes.txt"));
  // The flag says whether the path may open. /dev/null exists but is neither a regular file nor a
  // folder, and it gets the same refusal as a program.
  const std::vector<std::pair<std::string, bool>> cases = {
      {at("doc.pdf"), true},       {temp.root().string(), true}, {at("run.sh"), false}, {at("app.DESKTOP"), false},
      {at("harmless.pdf"), false}, {at("notes.txt"), false},     {"/dev/null", false},
  };
  for (const std::string command : {"shell_open_path", "open_file_with_default_app"}) {
    for (const auto& [path, opens] : cases) {
      const std::string refused = command == "shell_open_path"
                                      ? "rejected: starting programs is not allowed"
                                      : "rejected: Failed to open: starting programs is not allowed";
      EXPECT_EQ(answer(command, Json{{"path", path}}), opens ? "null" : refused) << command << " " << path;
    }
  }
  // Two commands times seven paths make fourteen requests, of which four reach the opener; the
  // refusals happen before it is asked.
  EXPECT_EQ(opener->opened(), (std::vector<Opened>{{"open_path", at("doc.pdf")},
                                                   {"open_path", temp.root().string()},
                                                   {"open_with_default_app", at("doc.pdf")},
                                                   {"open_with_default_app", temp.root().string()}}));
}

TEST_F(ShellOpenCommands, OnlyWebAndMailLinksOpenOutside) {
  fakes::ScopedCapture capture;
  // Holds characters a shell would act on, such as &, |, ; and backticks. The link is accepted and
  // must reach the opener character for character.
  const std::string shell_text = "https://class.example/?a=1&b=2|x;y$(rm -rf ~)`id`";
  // The scheme is compared without regard to case and as a whole, so HTTP passes and httpx does
  // not. The refusal ends with the scheme it read, or with nothing when the text has no valid one,
  // as with a leading space or dash.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP://x", "null"},
      {"https://school.example/lesson 3", "null"},
      {"mailto:teacher@school.example", "null"},
      {"MailTo:x", "null"},
      {shell_text, "null"},
      {"javascript:alert(1)", "rejected: URL scheme not allowed: javascript"},
      {"file:///etc/passwd", "rejected: URL scheme not allowed: file"},
      {"ms-settings:privacy", "rejected: URL scheme not allowed: ms-settings"},
      {"", "rejected: URL scheme not allowed: "},
      {"--help", "rejected: URL scheme not allowed: "},
      {" https://x", "rejected: URL scheme not allowed: "},
      {"www.example.com", "rejected: URL scheme not allowed: "},
      {"httpx://x", "rejected: URL scheme not allowed: httpx"},
  };
  for (const auto& [url, reply] : cases) EXPECT_EQ(answer("shell_open_external", Json{{"url", url}}), reply) << url;
  EXPECT_EQ(opener->opened(), (std::vector<Opened>{{"open_url", "HTTP://x"},
                                                   {"open_url", "https://school.example/lesson 3"},
                                                   {"open_url", "mailto:teacher@school.example"},
                                                   {"open_url", "MailTo:x"},
                                                   {"open_url", shell_text}}));
  // A refused scheme is answered but not recorded, unlike a missing path.
  EXPECT_TRUE(failures.empty());
  // The log line is written for a refused link as well.
  EXPECT_TRUE(capture.sink().contains("[shell] Opening external URL: javascript:alert(1)"));
}

TEST(XdgDesktopOpener, EveryTargetIsOneArgumentThatCannotBeAnOption) {
  fakes::TempDir temp("tovanta-xdg");
  const std::string root = temp.root().string();
  auto runner = std::make_shared<fakes::FakeProcessRunner>();
  std::vector<std::string> shown;
  bool file_manager = false;
  // Plays the file manager. It notes the URI first and then fails or succeeds by the flag, which
  // is captured by reference so that the test can switch it between calls.
  auto opener = platform::linux_desktop::make_xdg_desktop_opener(runner, [&](const std::string& uri) -> Status {
    shown.push_back(uri);
    if (!file_manager) return fail("org.freedesktop.DBus.Error.ServiceUnknown");
    return {};
  });
  // Relative paths are expected to be joined to the current folder. "-rf" becomes an absolute file
  // URI and so no longer starts with a dash.
  const std::string cwd = fs::current_path().string();
  const std::string encoded_cwd = platform::linux_desktop::file_uri(cwd);
  const std::string link = "https://x/?a=1&b=2|c;d$(id)";

  ASSERT_TRUE(opener->open_with_default_app("/home/student/My Files/100% done.txt"));
  ASSERT_TRUE(opener->open_with_default_app("-rf"));
  ASSERT_TRUE(opener->open_with_default_app("--help=x y"));
  ASSERT_TRUE(opener->open_url(link));
  // With the file manager failing, this falls back to opening the parent folder. The same call
  // after the switch starts no process.
  ASSERT_TRUE(opener->show_item_in_folder("/home/student/a b/report.pdf"));
  file_manager = true;
  ASSERT_TRUE(opener->show_item_in_folder("/home/student/a b/report.pdf"));
  ASSERT_TRUE(opener->open_path(root));

  const std::string program = root + "/start class.sh";
  fakes::write_text(program, "#!/bin/sh\n");
  ::chmod(program.c_str(), 0755);
  // The opener itself starts an executable directly; the refusal tested above belongs to the
  // commands in front of it.
  ASSERT_TRUE(opener->open_path(program));
  const std::string document = root + "/notes.txt";
  fakes::write_text(document, "x");
  ASSERT_TRUE(opener->open_path(document));

  // Nine calls give eight processes, since the second show_item_in_folder is served by the file
  // manager. In the first row the percent sign becomes %25 and the blanks %20, while a link is
  // passed on unencoded.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"xdg-open", {"file:///home/student/My%20Files/100%25%20done.txt"}},
      {"xdg-open", {encoded_cwd + "/-rf"}},
      {"xdg-open", {encoded_cwd + "/--help%3Dx%20y"}},
      {"xdg-open", {link}},
      {"xdg-open", {"file:///home/student/a%20b"}},  // no file manager: the folder
      {"xdg-open", {platform::linux_desktop::file_uri(root)}},
      {program, {}},  // executables start directly
      {"xdg-open", {platform::linux_desktop::file_uri(document)}},
  };
  const auto commands = runner->commands();
  // Stops the test on a mismatch, because the loop below indexes both lists.
  ASSERT_EQ(commands.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(commands[i].program, expected[i].first) << i;
    EXPECT_EQ(commands[i].args, expected[i].second) << i;
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"file:///home/student/a%20b/report.pdf",
                                             "file:///home/student/a%20b/report.pdf"}));

  // From here xdg-open fails in the runner, and the opener must hand the error back unchanged.
  runner->script("xdg-open", fail(std::string("No such file or directory (os error 2)")));
  EXPECT_EQ(opener->open_url("https://x"), fail(std::string("No such file or directory (os error 2)")));
}

TEST(WindowsOpenCommands, ArgumentListsAndCommandLines) {
  // The quotes enclose just the path, so /select, and the path are separate arguments.
  EXPECT_EQ(files::windows_command_line(files::explorer_select_command(R"(C:\Users\Kim Min\a.pdf)")),
            R"("explorer" /select, "C:\Users\Kim Min\a.pdf")");
  EXPECT_EQ(files::windows_command_line(files::explorer_open_command(R"(C:\class)")), R"("explorer" C:\class)");
  const std::vector<std::pair<std::string, std::string>> arguments = {
      {"", R"("")"},
      {"a\tb", "\"a\tb\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(C:\my folder\)", R"("C:\my folder\\")"},
      {R"(C:\plain\)", R"(C:\plain\)"},
  };
  for (const auto& [argument, written] : arguments) {
    // The program name is quoted even when it has no blanks, unlike the arguments.
    EXPECT_EQ(files::windows_command_line({.program = "p", .args = {argument}}), "\"p\" " + written) << argument;
  }
}

}  // namespace
}  // namespace tovanta::commands
