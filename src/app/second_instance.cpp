/*
 * Takes a later start's arguments from the listener's callback to the UI thread in a posted task,
 * where the room is stored before the window is raised.
 */
#include "app/second_instance.h"

#include "app/close_handler.h"
#include "autoconnect/launch_room.h"
#include "core/log.h"

namespace tovanta::app {

void on_second_instance(platform::AppHandle& app, const autoconnect::WatcherFiles& files,
                        const std::vector<std::string>& args, const std::string& /*working_dir*/) {
  log::info(kAppTarget, "[SingleInstance] Second instance attempted - focusing existing window");
  autoconnect::store_launch_argument_room(app, files, args);
  // With no window "main" the room is still stored and just the raising is skipped.
  if (auto main = app.window("main")) {
    main->unminimize();
    main->show();
    main->set_focus();
  }
}

platform::LaunchHandler second_instance_handler(platform::AppHandle& app, autoconnect::WatcherFiles files) {
  return [&app, files = std::move(files)](platform::InstanceLaunch launch,
                                          std::shared_ptr<platform::LaunchReceipt> receipt) {
    // The task owns its copies of `files`, launch and receipt, but `app` is a reference and must
    // outlive it.
    app.post_to_ui([&app, files, launch = std::move(launch), receipt = std::move(receipt)] {
      on_second_instance(app, files, launch.args, launch.working_dir);
      receipt->acknowledge();
    });
  };
}

}  // namespace tovanta::app
