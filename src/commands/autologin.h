#pragma once
// The autologin store commands: persist_student_autologin {payload}, load_student_autologin,
// clear_student_autologin and the same three for the teacher. Synchronous (UI thread). Payloads hold credentials and
// are never logged.

#include <memory>
#include <string>

#include "ipc/command_registry.h"
#include "platform/environment.h"

namespace tovanta::commands {

inline constexpr std::string_view kAutologinLogTarget = "Tovanta::commands::teacher_autologin_store";

struct AutologinServices {
  std::shared_ptr<const platform::Environment> environment;  // where the application-data folder is
  std::string identifier;                                    // the application identifier naming that folder
};

void register_autologin_commands(ipc::CommandRegistry& commands, AutologinServices services);

}  // namespace tovanta::commands
