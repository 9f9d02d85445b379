#pragma once
// The file commands: whole-file reads and writes, append and truncate of existing files, rename, copy, removal and
// creation, folder listings, file facts and the existence test. Each path has its links resolved (the last one kept
// by rename and removal), passes the page's file scope in that form, and is then touched in that form without
// following any link, so a link swapped in after the check leads nowhere.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/command_registry.h"
#include "monitoring/record.h"

namespace tovanta::commands {

using monitoring::CommandFailureRecorder;

// The page's file scope: the refusal text when a command may not touch one of its paths.
using FilePathAdmission = std::function<Status(std::string_view command, const std::vector<std::string>& paths)>;

// Without a file scope every path is refused: the commands never run unchecked.
struct FileCommandServices {
  CommandFailureRecorder record_failure = monitoring::ignore_command_failure;
  FilePathAdmission admit_paths = [](std::string_view command, const std::vector<std::string>&) {
    return Status(fail(std::string(command) + ": no file scope"));
  };
};

// For the commands of other areas that take a page's path (log exports, received files, files to send): the path
// with its links followed once the page's file scope admitted it, to be touched in that form.
Result<std::string> admit_page_path(const FilePathAdmission& admit, std::string_view command, const std::string& path);

// Registers the synchronous commands read_dir, get_file_info and file_exists and the asynchronous commands
// write_binary_file, read_binary_file, truncate_text_file_if_exists, append_text_file_if_exists, write_text_file,
// read_text_file, rename_path, copy_file, remove_dir, remove_file and create_dir. The asynchronous ones do their
// file work on the worker thread that runs them.
void register_file_commands(ipc::CommandRegistry& commands, FileCommandServices services = {});

}  // namespace tovanta::commands
