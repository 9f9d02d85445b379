// The "path" plugin: the application's and the user's folders, and lexical path helpers.

#include <fmt/format.h>

#include <filesystem>

#include "framework/routes.h"

namespace tovanta::framework {

namespace {

namespace fs = std::filesystem;

Result<std::string> path_arg(const Json& args) { return json::field<std::string>(args, "path"); }

// Registers a command whose only argument is a path. The wrapper reads the argument and reports
// its error, so `act` runs only with a path that was given.
void add_text(FrameworkRouter& router, std::string_view command, std::function<Result<Json>(const fs::path&)> act) {
  router.add("path", command, [act = std::move(act)](const CallContext&, const Json& args) -> Result<Json> {
    auto path = path_arg(args);
    if (!path) return fail(path.error());
    return act(fs::path(*path));
  });
}

// Joins in order; an absolute part starts over, as a shell's cd would.
Result<fs::path> joined(const Json& args) {
  auto parts = json::field<std::vector<std::string>>(args, "paths");
  if (!parts) return fail(parts.error());
  fs::path out;
  // The parts "a", "/b" and "c" give "/b/c". An empty list leaves an empty path, which normal
  // turns into ".".
  for (const auto& part : *parts) out /= part;
  return out;
}

// Works on the text alone and never touches the disk. "a/b/../c/" becomes "a/c/" and then loses
// its slash; the size test keeps the root "/" from becoming empty.
std::string normal(const fs::path& path) {
  if (path.empty()) return ".";
  std::string text = path.lexically_normal().generic_string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

}  // namespace

// The application folders exactly as the file-system scope expands them, the user's folders from the user-folders
// port.
Result<std::string> named_folder(const FrameworkServices& services, std::string_view name) {
  // The values are the keys of app_folders, dollar sign included, so a name added here also needs
  // an entry there.
  static const std::map<std::string_view, std::string_view> kAppFolders = {{"AppConfig", "$APPCONFIG"},
                                                                           {"AppData", "$APPDATA"},
                                                                           {"AppLocalData", "$APPLOCALDATA"},
                                                                           {"AppCache", "$APPCACHE"},
                                                                           {"AppLog", "$APPLOG"}};
  if (auto it = kAppFolders.find(name); it != kAppFolders.end()) {
    auto folder = services.app_folders.find(std::string(it->second));
    if (folder == services.app_folders.end()) return fail(fmt::format("the folder {} is not known", name));
    return folder->second;
  }
  std::optional<fs::path> path;
  // Reached only for names outside kAppFolders; user_folders must be set by then, since it is
  // dereferenced without a test.
  const auto& user = *services.user_folders;
  if (name == "Home") {
    path = user.home();
  } else if (name == "Desktop") {
    path = user.desktop();
  } else if (name == "Document") {
    path = user.documents();
  } else if (name == "Download") {
    path = user.downloads();
  } else if (name == "Temp") {
    path = user.temp();
  } else {
    return fail(fmt::format("unknown folder: {}", name));
  }
  // A name in the list whose folder has no place on this system fails differently from a name that
  // is not in the list at all.
  if (!path) return fail(fmt::format("the folder {} is not known", name));
  return path->generic_string();
}

void add_path_routes(FrameworkRouter& router, const std::shared_ptr<FrameworkServices>& services) {
  router.add("path", "resolve_directory", [services](const CallContext&, const Json& args) -> Result<Json> {
    auto directory = json::field<std::string>(args, "directory");
    auto path = json::optional_field<std::string>(args, "path");
    if (!directory || !path) return fail(!directory ? directory.error() : path.error());
    auto folder = named_folder(*services, *directory);
    if (!folder) return fail(folder.error());
    // Without a path the folder goes back exactly as named_folder gave it, not normalised.
    if (!*path || (*path)->empty()) return *folder;
    // The folder "/data/app" with the path "../logs/" answers "/data/logs".
    return normal(fs::path(*folder) / **path);
  });
  // Purely lexical, like join: the working directory is not consulted, so the parts "a" and "b"
  // answer the relative "a/b".
  router.add("path", "resolve", [](const CallContext&, const Json& args) -> Result<Json> {
    auto path = joined(args);
    if (!path) return fail(path.error());
    return normal(*path);
  });
  router.add("path", "join", [](const CallContext&, const Json& args) -> Result<Json> {
    auto path = joined(args);
    if (!path) return fail(path.error());
    return normal(*path);
  });
  add_text(router, "normalize", [](const fs::path& p) -> Result<Json> { return normal(p); });
  add_text(router, "dirname", [](const fs::path& p) -> Result<Json> {
    const auto parent = p.lexically_normal().parent_path();
    // A bare name such as "file" has an empty parent, and the root is its own parent; both count
    // as having none.
    if (parent.empty() || parent == p.lexically_normal()) return fail("the path has no parent folder");
    return parent.generic_string();
  });
  add_text(router, "extname", [](const fs::path& p) -> Result<Json> {
    const auto ext = p.filename().extension().generic_string();
    // The extension comes with its dot, so a name ending in a bare dot yields just "." and is
    // refused. "a.tar.gz" answers "gz", and ".profile" has no extension.
    if (ext.size() < 2) return fail("the path has no extension");
    return ext.substr(1);
  });
  router.add("path", "basename", [](const CallContext&, const Json& args) -> Result<Json> {
    auto path = path_arg(args);
    auto ext = json::optional_field<std::string>(args, "ext");
    if (!path || !ext) return fail(!path ? path.error() : ext.error());
    // Normalising first drops a trailing slash, so "/a/b/" answers "b"; the file name of the raw
    // path would be empty.
    std::string name = fs::path(normal(fs::path(*path))).filename().generic_string();
    if (name.empty() || name == "." || name == "..") return fail("the path has no file name");
    // The suffix is compared as given, dot included: "notes.txt" with ".txt" becomes "notes". A
    // name equal to the suffix is kept whole, so the answer is never empty.
    if (*ext && !(*ext)->empty() && name.ends_with(**ext) && name != **ext) name.resize(name.size() - (*ext)->size());
    return name;
  });
  add_text(router, "is_absolute", [](const fs::path& p) -> Result<Json> { return p.is_absolute(); });
}

}  // namespace tovanta::framework
