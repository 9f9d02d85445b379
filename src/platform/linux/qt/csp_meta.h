#pragma once
// The content security policy of a page, carried inside the page. Qt WebEngine's custom-scheme handler cannot set
// response headers, so the policy travels as <meta http-equiv="Content-Security-Policy"> placed first in the
// document's head, before any script or style of the page can run.

#include <string>
#include <string_view>

namespace tovanta::platform::qt {

// The page with the policy's meta element inserted right after the opening <head> tag (after <html> when the page
// has no head, after the doctype when it has neither, else at the very start).
std::string with_csp_meta(std::string_view html, std::string_view policy);

}  // namespace tovanta::platform::qt
