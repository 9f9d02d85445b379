#pragma once
// A path a page names, as the file scope must judge it: absolute, with every symbolic link of its existing part
// followed, so a link placed in an allowed folder cannot lead into a denied one.

#include <optional>
#include <string>
#include <string_view>

namespace tovanta::config {

// Nothing for an empty, relative or NUL-carrying path, and for anything under /proc on the way (its links name
// other processes' roots and open files, which no page has business with). A missing tail is kept as spelt; a
// dangling link is followed to where it would create its file.
std::optional<std::string> resolve_scope_path(std::string_view raw);

// How a command treats the last component of its path: commands on the entry itself (exists, remove, rename) act
// on a link there, the others on what it leads to.
enum class LastComponent { follow, entry };

// The form of a path the scope judges and a command then touches without following links: its links resolved (the
// last one only with `follow`). A path that does not resolve is handed on as spelt, for the scope to refuse.
std::string checked_form(const std::string& path, LastComponent last);

// Whether `folder` (a resolved path) lies strictly above `inner`, so renaming or removing it would take `inner`.
bool holds(std::string_view folder, std::string_view inner);

}  // namespace tovanta::config
