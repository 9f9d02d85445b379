#pragma once
// The text of a notification: XML escaping and the notification document of the Windows layer. Pure functions;
// any thread.

#include <string>
#include <string_view>

namespace tovanta::files {

// "&", then "<", ">", the double quote and the apostrophe replaced by their entities, in that order, so that no
// entity is escaped twice; every other character (control characters included) stays.
std::string escape_toast_xml(std::string_view text);

// The eight-line notification document with the escaped title and body, lines joined by line feeds.
std::string toast_xml(std::string_view title, std::string_view body);

}  // namespace tovanta::files
