// The "shell" plugin: a page may open web and mail links and existing files or folders in the desktop's default
// program. It may not start programs: no `with`, no executable file, no ".desktop" launcher.

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/text.h"
#include "files/open_policy.h"
#include "files/open_targets.h"
#include "framework/plugins/plugin_routes.h"

namespace tovanta::framework {

namespace {

using files::kNoPrograms;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a "file://" URI (empty or "localhost" host only), percent-decoded.
Result<std::string> file_uri_path(std::string_view uri) {
  std::string_view rest = uri.substr(7);
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with('/')) return fail(fmt::format("invalid file URI: {}", uri));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && hex_value(rest[i + 1]) >= 0 && hex_value(rest[i + 2]) >= 0) {
      path += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
      i += 2;
    } else if (rest[i] == '%') {
      return fail(fmt::format("invalid file URI: {}", uri));
    } else {
      path += rest[i];
    }
  }
  if (path.find('\0') != std::string::npos) return fail(fmt::format("invalid file URI: {}", uri));
  return path;
}

bool lower_starts_with(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Opens an existing file or folder; executables and launchers are programs and stay shut.
Status open_existing(platform::DesktopOpener& opener, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(text::os_error_text(errno));
  if (auto allowed = files::open_policy(path); !allowed) return allowed;
  return opener.open_with_default_app(path);
}

}  // namespace

void add_shell_routes(FrameworkRouter& router, const std::shared_ptr<PluginServices>& plugins) {
  router.add("shell", "open", [plugins](const CallContext&, const Json& args) -> Result<Json> {
    auto target = json::field<std::string>(args, "path");
    auto with = json::optional_field<std::string>(args, "with");
    if (!target || !with) return fail(!target ? target.error() : with.error());
    if (*with) return fail(std::string(kNoPrograms));
    Status opened;
    if (lower_starts_with(*target, "file://")) {
      auto path = file_uri_path(*target);
      if (!path) return fail(path.error());
      opened = open_existing(*plugins->opener, *path);
    } else if (target->starts_with('/')) {
      opened = open_existing(*plugins->opener, *target);
    } else {
      if (auto allowed = files::check_external_link(*target); !allowed) return fail(allowed.error());
      opened = plugins->opener->open_url(*target);
    }
    if (!opened) return fail(opened.error());
    return Json();
  });
}

}  // namespace tovanta::framework
