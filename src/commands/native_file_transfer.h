#pragma once
// The IPC commands of the native file sender: sessions and their signalling, transfers and retransmission.

#include "commands/files.h"
#include "file_transfer/native_rtc/session.h"
#include "ipc/command_registry.h"

namespace tovanta::commands {

// Registers ft_native_rtc_create_sender_session, ft_native_rtc_set_sender_remote_description,
// ft_native_rtc_add_sender_ice_candidate, ft_native_rtc_remove_sender_session, ft_native_rtc_start_sender_transfer,
// ft_native_rtc_start_sender_transfer_multi and ft_native_rtc_retransmit_chunks (all async). `services.sessions`
// is the process's one registry; the file a session sends passes the page's file scope `admit_paths` first.
void register_native_file_transfer_commands(ipc::CommandRegistry& commands,
                                            file_transfer::native_rtc::NativeSenderServices services,
                                            FilePathAdmission admit_paths);

}  // namespace tovanta::commands
