#pragma once
// What the shell-opening commands check and build before anything starts: the schemes a link may have, and the
// file manager's argument lists and command line for the Windows layer. Pure functions; any thread.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/process_runner.h"

namespace tovanta::files {

// Links from the pages (teachers' shared links among them) may open outside the application only as web pages or
// mail: http, https and mailto, in any case. Anything else fails with "URL scheme not allowed: {}" and the scheme
// (empty when the text has none).
Status check_external_link(std::string_view url);

// The file manager with the item selected ("/select," and the path), and the file manager opening a path.
platform::ProcessCommand explorer_select_command(const std::string& path);
platform::ProcessCommand explorer_open_command(const std::string& path);

// The Windows command line of a program and its arguments: the program in double quotes, then each argument after
// one blank, quoted when empty or holding a blank or a tab, with backslashes before a quote doubled and the quote
// escaped.
std::string windows_command_line(const platform::ProcessCommand& command);

}  // namespace tovanta::files
