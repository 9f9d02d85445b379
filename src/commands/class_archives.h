#pragma once
// The IPC commands of class archives: class_collection_unzip and class_collection_repackage, both asynchronous;
// each does its blocking file work on the runtime worker that runs it.

#include "archive/zip_writer.h"
#include "ipc/command_registry.h"

namespace tovanta::commands {

// `limits` are the writer's 32-bit limits; tests lower them.
void register_class_archive_commands(ipc::CommandRegistry& commands, archive::WriterLimits limits = {});

}  // namespace tovanta::commands
