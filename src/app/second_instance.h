#pragma once
// A second start of the application, handed to the running instance: its room is stored and announced, and
// window "main" comes to the front.

#include <string>
#include <vector>

#include "autoconnect/watcher_files.h"
#include "platform/app_handle.h"
#include "platform/single_instance.h"

namespace tovanta::app {

// UI thread. `args` are the second start's, program path first; its working folder is not used.
void on_second_instance(platform::AppHandle& app, const autoconnect::WatcherFiles& files,
                        const std::vector<std::string>& args, const std::string& working_dir);

// The single-instance listener's handler: runs on_second_instance on the UI thread, then acknowledges the launch.
// When the event loop has ended the launch is not acknowledged, so the later start becomes the running instance.
platform::LaunchHandler second_instance_handler(platform::AppHandle& app, autoconnect::WatcherFiles files);

}  // namespace tovanta::app
