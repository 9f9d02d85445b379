#pragma once
// The desktop opener of Linux desktops: xdg-open (xdg-utils) started directly with one argument, a file:// URI
// or a checked link, so that no text from a page can reach it as an option; a file manager's ShowItems call for
// show-in-folder, else the parent folder through xdg-open; executable files are started directly.

#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "platform/desktop_opener.h"
#include "platform/process_runner.h"

namespace tovanta::platform::linux_desktop {

// Asks the session's file manager to show the item of a file:// URI selected; fails when none answers.
using ShowItems = std::function<Status(const std::string& file_uri)>;

// The file:// URI of an absolute path: every byte but the unreserved ones and "/" percent-encoded.
std::string file_uri(const std::string& absolute_path);

std::unique_ptr<DesktopOpener> make_xdg_desktop_opener(std::shared_ptr<ProcessRunner> runner, ShowItems show_items);

}  // namespace tovanta::platform::linux_desktop
