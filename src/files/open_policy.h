#pragma once
// What may be handed to the desktop's default program: documents and folders, never programs. Every door that opens
// a path with the default program asks this first. Blocking (one stat); any thread.

#include <string>

#include "core/result.h"

namespace tovanta::files {

inline constexpr std::string_view kNoPrograms = "starting programs is not allowed";

// Refuses with kNoPrograms a launcher (".desktop", in any case, by its own name or the name a link leads to), an
// executable file and anything that is neither a file nor a folder. A path that does not exist passes: the opener
// answers for it.
Status open_policy(const std::string& path);

}  // namespace tovanta::files
