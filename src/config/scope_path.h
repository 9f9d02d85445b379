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

// Whether `folder` (a resolved path) lies strictly above `inner`, so renaming or removing it would take `inner`.
bool holds(std::string_view folder, std::string_view inner);

}  // namespace tovanta::config
