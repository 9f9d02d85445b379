/*
 * Turns each request to open or show something into a detached child process, unless the file
 * manager callback takes it. Paths are first made absolute and, except when the file itself is
 * run, encoded as file URIs. Nearly all requests end in one spawn helper, so success means that a
 * program was started, not that it opened the item.
 */
#include "platform/linux/xdg_desktop_opener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

namespace tovanta::platform::linux_desktop {
namespace {

constexpr const char* kXdgOpen = "xdg-open";

// Relative paths are relative to the working directory, as the page meant them; nothing else is changed.
std::string absolute(const std::string& path) {
  if (path.starts_with('/')) return path;
  std::error_code error;
  const auto cwd = std::filesystem::current_path(error);
  // When the working directory cannot be read, the path is taken relative to the root.
  return (error ? std::string("/") : cwd.string() + "/") + path;
}

std::string parent_folder(const std::string& absolute_path) {
  const auto slash = absolute_path.find_last_of('/');
  // A slash at index 0 means the parent is the root: "/a" gives "/", while "/home/u/a.txt" gives
  // "/home/u".
  return slash == 0 || slash == std::string::npos ? std::string("/") : absolute_path.substr(0, slash);
}

bool is_executable_file(const std::string& path) {
  struct stat info;
  // Folders usually carry execute permission too, so without the regular-file test they would be
  // started as programs.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

class XdgDesktopOpener final : public DesktopOpener {
 public:
  XdgDesktopOpener(std::shared_ptr<ProcessRunner> runner, ShowItems show_items)
      : runner_(std::move(runner)), show_items_(std::move(show_items)) {}

  Status show_item_in_folder(const std::string& path) override {
    const std::string target = absolute(path);
    // An empty callback is skipped, since calling it would throw; a failed one falls through to
    // the parent folder.
    if (show_items_ && show_items_(file_uri(target))) return {};
    return xdg_open(file_uri(parent_folder(target)));
  }

  Status open_path(const std::string& path) override {
    const std::string target = absolute(path);
    if (is_executable_file(target)) return start({.program = target});
    return xdg_open(file_uri(target));
  }

  Status open_url(const std::string& url) override { return xdg_open(url); }

  Status open_with_default_app(const std::string& path) override { return xdg_open(file_uri(absolute(path))); }

 private:
  Status xdg_open(const std::string& argument) { return start({.program = kXdgOpen, .args = {argument}}); }

  Status start(const ProcessCommand& command) {
    auto started = runner_->spawn_detached(command);
    if (!started) return fail(std::move(started.error()));
    return {};
  }

  std::shared_ptr<ProcessRunner> runner_;
  ShowItems show_items_;
};

}  // namespace

std::string file_uri(const std::string& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : absolute_path) {
    // Where char is signed, bytes from 0x80 up would be negative and index outside kHex. As
    // unsigned, 0xC3 gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                       byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
    if (plain) {
      uri += c;
    } else {
      uri += '%';
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  return uri;
}

std::unique_ptr<DesktopOpener> make_xdg_desktop_opener(std::shared_ptr<ProcessRunner> runner, ShowItems show_items) {
  return std::make_unique<XdgDesktopOpener>(std::move(runner), std::move(show_items));
}

}  // namespace tovanta::platform::linux_desktop
