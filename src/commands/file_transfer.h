#pragma once
// The IPC commands of file transfer's byte work: receive streams and whole-file writes on the receiving side,
// checksums, chunk reads, session keys and the chunk cipher.

#include <memory>

#include "commands/files.h"
#include "file_transfer/chunk_read.h"
#include "file_transfer/receive_file.h"
#include "ipc/command_registry.h"

namespace tovanta::commands {

struct FileTransferServices {
  // One per process; streams the web interface never closes stay open until the process ends.
  std::shared_ptr<file_transfer::ReceiveStreamRegistry> receive_streams;
  // A failure recorder of the telemetry client in the application.
  file_transfer::CommandFailureRecorder record_failure;
  // The page's file scope: every path a command names passes it first; refuses all unless given.
  FilePathAdmission admit_paths = [](std::string_view command, const std::vector<std::string>&) {
    return Status(fail(std::string(command) + ": no file scope"));
  };
};

// Registers ft_receive_stream_open, ft_receive_stream_write_raw, ft_receive_stream_close, ft_receive_stream_discard
// (async, their file work on the blocking pool), ft_write_unique_receive_file_raw (async, on its own task),
// calculate_file_checksum (async, on the blocking pool), ft_read_file_chunk and ft_read_encrypted_chunk (sync, on
// their own queue off the UI thread), and ft_generate_session_key, ft_encrypt_chunk and ft_decrypt_chunk_raw (sync).
void register_file_transfer_commands(ipc::CommandRegistry& commands, FileTransferServices services);

}  // namespace tovanta::commands
