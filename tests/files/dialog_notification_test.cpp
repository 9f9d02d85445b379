/*
 * Drives the dialog and notification commands from their JSON arguments to the reply text, and
 * checks the plain functions behind filters, icons and toast text. A command posts its work to the
 * UI thread, which the test plays itself; the fakes then keep the callback and the test answers
 * through it. A usual test therefore starts a call, runs posted work until the fake has recorded
 * it, fires the callback and only then reads the reply. Rejections appear as text that starts with
 * "rejected: ".
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/dialogs.h"
#include "commands/notification.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_dialogs.h"
#include "fakes/fake_notifier.h"
#include "files/dialog_options.h"
#include "files/toast.h"
#include "ipc/ipc_fixture.h"

namespace tovanta::commands {
namespace {

using platform::MessageIcon;

// Registers both command groups on fakes and adds two windows, so that tests can tell the owner of
// a dialog and the main window apart.
class DialogAndNotificationCommands : public ipc::testing::IpcTest {
 protected:
  // Shared with the registered commands: the callbacks a command leaves in the fake are the ones a
  // test fires or destroys.
  std::shared_ptr<fakes::FakeDialogs> dialogs = std::make_shared<fakes::FakeDialogs>();
  std::shared_ptr<fakes::FakeNotifier> notifier = std::make_shared<fakes::FakeNotifier>();

  void SetUp() override {
    register_dialog_commands(commands, dialogs);
    register_notification_commands(commands, {notifier, "com.tovanta.app"});
    app.add_window("main");
    app.add_window("drawingCanvas");
  }

  // Plays the UI thread until `done` holds (the command's task posts its work from a worker).
  bool ui_until(const std::function<bool()>& done) {
    // The limit turns a command that never posts its work into a failed assertion instead of a
    // hanging test.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      // Yields only when nothing was waiting, to let the worker post; after real work the
      // condition is checked again at once.
      if (app.run_posted() == 0) std::this_thread::yield();
    }
    return true;
  }

  ipc::testing::Call open_dialog(const std::string& owner) {
    return call("open_file_dialog_with_owner", Json{{"ownerLabel", owner}, {"extensions", {"png", "jpg"}}});
  }
};

TEST_F(DialogAndNotificationCommands, RegistrationsMatchTheCommandTable) { EXPECT_TRUE(commands.validate(states)); }

TEST(DialogOptions, FilterAndIconTables) {
  // Extensions are taken as given, with their case and blanks kept. Both outputs hold the same
  // patterns, joined by a blank for Qt and by a semicolon for Windows; an empty list gives empty
  // brackets and an empty pattern.
  const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> filters = {
      {{"png", "jpg"}, "Images (*.png *.jpg)", "*.png;*.jpg"},
      {{}, "Images ()", ""},
      {{"PNG", " webp", ""}, "Images (*.PNG *. webp *.)", "*.PNG;*. webp;*."},
  };
  for (const auto& [extensions, qt, windows] : filters) {
    const auto filter = files::image_filter(extensions);
    EXPECT_EQ(filter.name, "Images");
    EXPECT_EQ(files::qt_name_filter(filter), qt);
    EXPECT_EQ(files::windows_filter_pattern(filter), windows);
  }
  // Only the exact lower-case words warning and error choose their own icon. Other spellings,
  // other words and a missing type fall back to information.
  const std::vector<std::pair<std::optional<std::string>, MessageIcon>> icons = {
      {"warning", MessageIcon::warning},   {"error", MessageIcon::error},      {"Warning", MessageIcon::information},
      {"ERROR", MessageIcon::information}, {"info", MessageIcon::information}, {std::nullopt, MessageIcon::information},
  };
  for (const auto& [type, icon] : icons) EXPECT_EQ(files::message_icon(type), icon) << type.value_or("none");
}

TEST_F(DialogAndNotificationCommands, FileDialogAnswersThePathOrNull) {
  fakes::ScopedCapture capture;
  auto chosen = open_dialog("drawingCanvas");
  // Waits for the stored callback, since the dialog is opened later than the call. Answered
  // callbacks stay in the list, so the next dialogs are awaited with sizes 2 and 3.
  ASSERT_TRUE(ui_until([&] { return dialogs->files.size() == 1; }));
  EXPECT_EQ(dialogs->shown[0].owner, "drawingCanvas");
  EXPECT_EQ(dialogs->shown[0].filter.patterns, (std::vector<std::string>{"*.png", "*.jpg"}));
  dialogs->files.front()(std::optional<std::string>("/home/student/Pictures/cat 1.png"));
  EXPECT_EQ(chosen.wait(), R"("/home/student/Pictures/cat 1.png")");
  EXPECT_TRUE(capture.sink().contains(
      R"([dialog] Opening file dialog with owner 'drawingCanvas', extensions: ["png", "jpg"])"));
  EXPECT_TRUE(capture.sink().contains("[dialog] File selected: /home/student/Pictures/cat 1.png"));

  auto cancelled = open_dialog("drawingCanvas");
  ASSERT_TRUE(ui_until([&] { return dialogs->files.size() == 2; }));
  // An empty optional means the user cancelled: the reply is null and no rejection, unlike the
  // error passed in for the third dialog.
  dialogs->files.back()(std::optional<std::string>());
  EXPECT_EQ(cancelled.wait(), "null");
  EXPECT_TRUE(capture.sink().contains("[dialog] File dialog cancelled by user"));

  auto failed = open_dialog("main");
  ASSERT_TRUE(ui_until([&] { return dialogs->files.size() == 3; }));
  dialogs->files.back()(fail(std::string("Window 'main' has no native window")));
  EXPECT_EQ(failed.wait(), "rejected: Window 'main' has no native window");
}

TEST_F(DialogAndNotificationCommands, FileDialogWithoutItsOwnerOrUiThread) {
  auto unknown = open_dialog("drawingcanvas");
  // The label differs from drawingCanvas only in case and matches no window. No dialog will ever
  // be recorded, so the wait is on the reply itself.
  ASSERT_TRUE(ui_until([&] { return unknown.reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(unknown.wait(), "rejected: Window 'drawingcanvas' not found");
  EXPECT_TRUE(dialogs->shown.empty());

  // A dialog torn down without an answer, and a UI thread that has ended.
  auto torn_down = open_dialog("drawingCanvas");
  ASSERT_TRUE(ui_until([&] { return dialogs->files.size() == 1; }));
  // Destroys the callback without calling it. The pending reply must still be settled, or the
  // caller would wait forever.
  dialogs->files.clear();
  EXPECT_EQ(torn_down.wait(), "rejected: Task join error: the UI thread is no longer running");
  // With the loop ended, posted work can no longer run, so this call is rejected without any help
  // from ui_until.
  app.end_loop();
  EXPECT_EQ(open_dialog("drawingCanvas").wait(), "rejected: Task join error: the UI thread is no longer running");
}

TEST_F(DialogAndNotificationCommands, BoxesTakeTheirTitlesAndIcons) {
  fakes::ScopedCapture capture;
  // Each call waits for its box so the order of the boxes is the order of the calls.
  auto yes = call("show_confirm_dialog", Json{{"options", {{"message", "Leave the class?"}, {"title", nullptr}}}});
  ASSERT_TRUE(ui_until([&] { return dialogs->confirms.size() == 1; }));
  // The unknown field x is ignored, and the null title of the box before counts as missing and
  // gets the default.
  auto no = call("show_confirm_dialog", Json{{"options", {{"message", "Delete?"}, {"title", "Files"}, {"x", 1}}}});
  ASSERT_TRUE(ui_until([&] { return dialogs->confirms.size() == 2; }));
  // Both boxes are open at once, and different answers show that each reply belongs to its own
  // box.
  dialogs->confirms[0](true);
  dialogs->confirms[1](false);
  EXPECT_EQ(yes.wait(), "true");
  EXPECT_EQ(no.wait(), "false");

  auto warning = call("show_message_box", Json{{"options", {{"message", "Low battery"}, {"type", "Warning"}}}});
  ASSERT_TRUE(ui_until([&] { return dialogs->messages.size() == 1; }));
  auto error = call("show_message_box",
                    Json{{"options", {{"message", "Upload failed"}, {"title", "Upload"}, {"type", "error"}}}});
  ASSERT_TRUE(ui_until([&] { return dialogs->messages.size() == 2; }));
  // The box is already on screen here, but the reply has to stay open until the close callback
  // runs.
  EXPECT_EQ(warning.reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "answers once closed";
  dialogs->messages[0]();
  dialogs->messages[1]();
  EXPECT_EQ(warning.wait(), "null");
  EXPECT_EQ(error.wait(), "null");

  ASSERT_EQ(dialogs->shown.size(), 4u);
  // Holds confirm and message boxes together in call order: 0 and 1 are the confirms, 2 and 3 the
  // messages. Box 2 shows both defaults, the title Tovanta and the information icon for the
  // capitalised Warning.
  const auto& shown = dialogs->shown;
  EXPECT_EQ(std::tie(shown[0].title, shown[0].message), std::make_tuple("확인", "Leave the class?"));
  EXPECT_EQ(shown[1].title, "Files");
  EXPECT_EQ(std::tie(shown[2].title, shown[2].icon), std::make_tuple("Tovanta", MessageIcon::information));
  EXPECT_EQ(std::tie(shown[3].title, shown[3].icon), std::make_tuple("Upload", MessageIcon::error));
  EXPECT_TRUE(capture.sink().contains("[dialog] Showing confirm dialog: Leave the class?"));
  EXPECT_TRUE(capture.sink().contains("[dialog] Showing message box: Low battery"));

  // A box that goes away unanswered is no Yes.
  auto dropped = call("show_confirm_dialog", Json{{"options", {{"message", "?"}}}});
  ASSERT_TRUE(ui_until([&] { return dialogs->confirms.size() == 3; }));
  // Unlike a file dialog, a confirm box destroyed without an answer resolves to false and does not
  // reject, so the caller cannot take it for consent.
  dialogs->confirms.clear();
  EXPECT_EQ(dropped.wait(), "false");

  // Wrong options are rejected while the arguments are read, so no UI work is needed before the
  // answer.
  EXPECT_EQ(answer("show_confirm_dialog", Json{{"options", {{"title", "t"}}}}),
            "rejected: invalid args `options` for command `show_confirm_dialog`: missing field `message`");
  EXPECT_EQ(answer("show_message_box", Json{{"options", {{"message", "m"}, {"type", 3}}}}),
            "rejected: invalid args `options` for command `show_message_box`: invalid type: integer `3`, expected a "
            "string");
}

TEST_F(DialogAndNotificationCommands, AClickOnTheNotificationRestoresTheMainWindow) {
  auto main = app.fake_window("main");
  auto canvas = app.fake_window("drawingCanvas");
  main->visible = true;
  main->minimized = true;
  canvas->minimized = true;
  auto shown = call("show_notification_with_restore", Json{{"title", "Kim & Lee"}, {"body", "<b>hi</b>"}});
  ASSERT_TRUE(ui_until([&] { return !notifier->clicks.empty(); }));
  // The reply reports that the notification was shown; it does not wait for a click, and the main
  // window is still minimized afterwards.
  EXPECT_EQ(shown.wait(), "null");
  ASSERT_EQ(notifier->notifications.size(), 1u);
  EXPECT_EQ(notifier->notifications[0].app_id, "com.tovanta.app");
  EXPECT_EQ(notifier->notifications[0].title, "Kim & Lee");
  // Title and body reach the notifier unescaped; the escaping for the toast document is done by
  // toast_xml.
  EXPECT_EQ(notifier->notifications[0].body, "<b>hi</b>");
  EXPECT_TRUE(main->minimized);

  // The callback can be fired again and again, and each click acts on the state the window has at
  // that moment. The first one restores and focuses.
  notifier->clicks[0]();
  EXPECT_FALSE(main->minimized);
  EXPECT_EQ(main->focus_count, 1);
  EXPECT_TRUE(canvas->minimized) << "no other window is touched";
  notifier->clicks[0]();  // a click while it is visible only focuses it
  EXPECT_EQ(main->focus_count, 2);

  // Hidden stays hidden; without a main window a click does nothing.
  main->visible = false;
  notifier->clicks[0]();
  EXPECT_FALSE(main->visible);
  // The callback outlives the window, so the click after this must cope with its absence; the
  // check is that it returns quietly.
  main->destroy();
  notifier->clicks[0]();

  // The notifier's own error text is kept and only gets a prefix, so the cause stays readable in
  // the rejection.
  notifier->failure = "org.freedesktop.DBus.Error.ServiceUnknown: no notification server";
  auto failed = call("show_notification_with_restore", Json{{"title", "t"}, {"body", "b"}});
  ASSERT_TRUE(ui_until([&] { return failed.reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(failed.wait(),
            "rejected: Show toast failed: org.freedesktop.DBus.Error.ServiceUnknown: no notification server");
  EXPECT_EQ(answer("show_notification_with_restore", Json{{"title", "t"}}),
            "rejected: invalid args `body` for command `show_notification_with_restore`: command "
            "show_notification_with_restore missing required key body");
}

TEST(ToastText, EscapingAndTheDocument) {
  // Existing entities are not recognised: the ampersand of &amp; is escaped again, giving
  // &amp;amp;. The ampersands that the escaping itself adds must stay single, so < becomes &lt;
  // and not &amp;lt;.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tom & <Jerry>", "Tom &amp; &lt;Jerry&gt;"},
      {"&amp;", "&amp;amp;"},
      {R"("it's")", "&quot;it&apos;s&quot;"},
      {"tab\tline\nbell\x07", "tab\tline\nbell\x07"},
      {"", ""},
      {"한국어", "한국어"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(files::escape_toast_xml(text), escaped) << text;
  // An empty body keeps its own empty text element, so the document has the same two lines for
  // every toast.
  EXPECT_EQ(files::toast_xml("A&B", ""),
            "<toast>\n  <visual>\n    <binding template=\"ToastGeneric\">\n      <text>A&amp;B</text>\n"
            "      <text></text>\n    </binding>\n  </visual>\n</toast>");
}

}  // namespace
}  // namespace tovanta::commands
