#pragma once
// The twelve screenshare_libdatachannel_runtime_* commands: status, lane life cycle and sending, remote signalling
// and the drains. All are synchronous; all but status need the managed LibdatachannelRuntimeCell and run in order
// on the "lanes" queue, off the UI thread.

#include "ipc/command_registry.h"

namespace tovanta::commands {

void register_lane_commands(ipc::CommandRegistry& commands);

}  // namespace tovanta::commands
