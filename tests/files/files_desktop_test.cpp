// The Qt dialogs and the D-Bus notifier under a virtual display, a private session bus, openbox and the dunst
// notification server: the commands run through the dispatcher, the user's part is played with xdotool and dunstctl.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "commands/dialogs.h"
#include "commands/notification.h"
#include "core/async/runtime.h"
#include "fakes/temp_dir.h"
#include "ipc/dispatcher.h"
#include "ipc/managed_state.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/qt/dbus_notifier.h"
#include "platform/linux/qt/qt_dialogs.h"
#include "platform/linux/qt/qt_shell.h"
#include "platform/linux/qt/webview_runtime.h"
#include "platform/linux/system_clock.h"

namespace tovanta::testing {
namespace {

using namespace std::chrono_literals;
using platform::qt::pump_events_until;

// The upper limit of one wait, not a fixed delay: a wait ends as soon as its condition holds.
constexpr auto kLimit = 30s;
constexpr std::string_view kOrigin = "tovanta://localhost";

// Runs a helper program to its end; its standard output.
std::string run(const std::string& command) {
  // If the program cannot be started the result is an empty string, and its exit status is
  // dropped, so a failure shows only in the checks that follow. Longer lines arrive in pieces of
  // up to 255 characters and are joined again. The Qt event loop does not run meanwhile; typed
  // keys are handled in the next wait.
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

// Holds the application that all tests share. The order of the members matters: the runtime is
// built from the clock, and the dispatcher from the runtime, the shell's app and the states. They
// are destroyed in reverse, so each goes before what it was built from.
struct Harness {
  std::unique_ptr<platform::Clock> clock = platform::make_system_clock();
  async::Runtime runtime{*clock, {.worker_threads = 2, .blocking_threads = 1}};
  ipc::ManagedStates states;
  std::unique_ptr<platform::qt::QtShell> shell;
  std::optional<ipc::Dispatcher> dispatcher;

  Harness(int& argc, char** argv) {
    platform::qt::ShellOptions options;
    // Answers the same blank page whatever path is asked for, so the windows load without the real
    // assets.
    options.assets = [](std::string_view) -> Result<config::AssetResponse> {
      return config::AssetResponse{"/blank.html", "text/html", "<!doctype html><title>t</title>", ""};
    };
    auto created = platform::qt::QtShell::create(std::move(options), argc, argv);
    // A constructor has no result to report through, so errors are thrown. main() does not catch
    // them, which ends the program before any test runs.
    if (!created) throw std::runtime_error(created.error());
    shell = std::move(*created);

    ipc::CommandRegistry commands;
    commands::register_dialog_commands(commands, platform::qt::make_qt_dialogs());
    commands::register_notification_commands(commands, {platform::qt::make_dbus_notifier(), "com.tovanta.test"});
    auto made = ipc::Dispatcher::create(commands, {runtime, shell->app(), states, {std::string(kOrigin)}});
    if (!made) throw std::runtime_error(made.error());
    dispatcher.emplace(std::move(*made));
    // Two windows, so that a test can tell whether a dialog got the owner it asked for and not
    // simply the main window.
    for (const std::string label : {"main", "drawingCanvas"}) {
      config::WindowDefinition definition;
      definition.label = label;
      definition.page = "blank.html";
      definition.title = label;
      definition.size = {400, 300};
      if (auto window = shell->app().create_window(definition); !window) throw std::runtime_error(window.error());
    }
  }

  // Stops the runtime before any member is destroyed, while the dispatcher and the shell are still
  // there.
  ~Harness() { runtime.shutdown(); }

  // Sends the command from the UI thread; its reply once it comes, the event loop running meanwhile.
  std::future<ipc::Outcome> call(std::string command, Json arguments) {
    // Shared with the reply callback, because the reply can come after this function has returned
    // and its locals are gone.
    auto promise = std::make_shared<std::promise<ipc::Outcome>>();
    auto reply = promise->get_future();
    dispatcher->invoke(
        ipc::IpcRequest{std::move(command),
                        std::move(arguments),
                        {},
                        {"main", "main", std::string(kOrigin)},
                        ipc::ReplyHandle([promise](ipc::Outcome outcome) { promise->set_value(std::move(outcome)); })});
    // Returns without waiting, so a test can find and operate the dialog first and pass the future
    // to wait() afterwards.
    return reply;
  }

  static std::string wait(std::future<ipc::Outcome>& reply) {
    // Polls with a zero timeout instead of blocking, because the dialogs need this thread's event
    // loop to get to their answer. On a timeout the text "no reply" matches none of the expected
    // replies.
    if (!pump_events_until([&] { return reply.wait_for(0s) == std::future_status::ready; }, kLimit)) return "no reply";
    // get() empties the future, so each reply can be waited for only once.
    auto outcome = reply.get();
    return outcome ? outcome->json_text() : "rejected: " + outcome.error();
  }

  QWidget* widget(const std::string& label) {
    auto window = shell->app().window(label);
    return window ? platform::qt::shell_window_widget(*window) : nullptr;
  }
};

// Set by main() before the tests run and cleared after them; the fixture dereferences it when a
// test is created.
Harness* harness = nullptr;

// The dialog of type T once it is the active window, so that typed keys reach it.
template <class T>
T* active_dialog() {
  T* dialog = nullptr;
  pump_events_until(
      [&] {
        // The cast gives null while no window is active or the active one has another type, so the
        // loop goes on until the right dialog has the focus. After the time limit the result is
        // null, which callers must check.
        dialog = qobject_cast<T*>(QApplication::activeWindow());
        return dialog != nullptr;
      },
      kLimit);
  return dialog;
}

class FilesDesktop : public ::testing::Test {
 protected:
  // The same harness for every test, so windows and their state carry over from one test to the
  // next.
  Harness& h = *harness;
};

TEST_F(FilesDesktop, AClickOnTheNotificationRestoresAndFocusesMain) {
  auto main = h.shell->app().window("main");
  ASSERT_TRUE(main);
  // The window must be shown and exposed first; otherwise the later wait for "not exposed" could
  // be met by a window that had never appeared.
  ASSERT_TRUE(pump_events_until([&] { return main->is_visible(); }, kLimit));
  ASSERT_TRUE(pump_events_until([&] { return h.widget("main")->windowHandle()->isExposed(); }, kLimit));
  main->minimize();
  // Iconified by the window manager, not only asked to be.
  ASSERT_TRUE(pump_events_until([&] { return main->is_minimized() && !h.widget("main")->windowHandle()->isExposed(); },
                                kLimit));

  auto shown = h.call("show_notification_with_restore", Json{{"title", "Kim & Lee"}, {"body", "<b>new</b> message"}});
  EXPECT_EQ(Harness::wait(shown), "null");
  // The output keeps its line feed. Exactly one notification may be on display, so one left over
  // from elsewhere fails here.
  EXPECT_EQ(run("dunstctl count displayed"), "1\n");
  // Without this check a window restored too early would let the test pass even if the click did
  // nothing.
  EXPECT_TRUE(main->is_minimized()) << "showing restores nothing";

  // Plays the click by asking dunst to run the action of the notification at position 0.
  run("dunstctl action 0");
  EXPECT_TRUE(pump_events_until([&] { return !main->is_minimized() && h.widget("main")->isActiveWindow(); }, kLimit))
      << "minimized " << main->is_minimized();
}

TEST_F(FilesDesktop, TheFileDialogAnswersATypedPathOrNull) {
  fakes::TempDir temp("tovanta-dialog");
  const std::string picture = (temp.root() / "cat.png").string();
  fakes::write_text(picture, "png");

  auto chosen =
      h.call("open_file_dialog_with_owner", Json{{"ownerLabel", "drawingCanvas"}, {"extensions", {"png", "jpg"}}});
  auto* dialog = active_dialog<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->parentWidget(), h.widget("drawingCanvas"));
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Images (*.png *.jpg)")});
  // The path is quoted for the shell, and Return is pressed only if the typing succeeded. The keys
  // go to whichever window has the focus, hence the wait for the active dialog above.
  run("xdotool type --delay 20 '" + picture + "' && xdotool key Return");
  // The reply is JSON text, so the path comes in quotes, unlike the bare null of a cancelled
  // dialog.
  EXPECT_EQ(Harness::wait(chosen), "\"" + picture + "\"");

  auto cancelled = h.call("open_file_dialog_with_owner", Json{{"ownerLabel", "main"}, {"extensions", {"png"}}});
  ASSERT_NE(active_dialog<QFileDialog>(), nullptr);
  run("xdotool key Escape");
  EXPECT_EQ(Harness::wait(cancelled), "null");

  // An unknown owner is rejected instead of falling back to another window, so there is no dialog
  // to wait for or close.
  auto unknown = h.call("open_file_dialog_with_owner", Json{{"ownerLabel", "nobody"}, {"extensions", Json::array()}});
  EXPECT_EQ(Harness::wait(unknown), "rejected: Window 'nobody' not found");
}

TEST_F(FilesDesktop, TheConfirmBoxAnswersReturnAndEscape) {
  // Only the message is given, so this also covers the default title, and Return must count as
  // yes.
  auto yes = h.call("show_confirm_dialog", Json{{"options", {{"message", "Leave the class?"}}}});
  auto* box = active_dialog<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("확인"));
  EXPECT_EQ(box->parentWidget(), nullptr);
  EXPECT_EQ(box->icon(), QMessageBox::Question);
  run("xdotool key Return");
  EXPECT_EQ(Harness::wait(yes), "true");

  auto no = h.call("show_confirm_dialog", Json{{"options", {{"message", "Leave the class?"}, {"title", "Class"}}}});
  ASSERT_NE(active_dialog<QMessageBox>(), nullptr);
  run("xdotool key Escape");
  EXPECT_EQ(Harness::wait(no), "false");

  auto closed = h.call("show_message_box", Json{{"options", {{"message", "Saved"}, {"type", "warning"}}}});
  // The pointer is fetched anew, because the box of the first question has been answered and may
  // be gone.
  box = active_dialog<QMessageBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Tovanta"));
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  run("xdotool key Return");
  // A message box has nothing to choose, so it answers null where the confirm box answers true or
  // false.
  EXPECT_EQ(Harness::wait(closed), "null");
}

}  // namespace
}  // namespace tovanta::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  auto environment = tovanta::platform::make_process_environment();
  // Done before the harness creates the shell, so that the settings are in place when the web view
  // starts.
  tovanta::platform::qt::configure_webview_runtime(*environment, geteuid() == 0,
                                                   tovanta::platform::qt::gpu_render_node_available());
  tovanta::testing::Harness harness(argc, argv);
  // The global points at a local of main(), so it is cleared again before that object is destroyed
  // on return.
  tovanta::testing::harness = &harness;
  const int result = RUN_ALL_TESTS();
  tovanta::testing::harness = nullptr;
  return result;
}
