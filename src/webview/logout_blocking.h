#pragma once
// Logout blocking: one switch for the whole process (off at start) and the test of whether an address looks like
// a logout page. With the switch on, the navigation and new-window handlers of browser tabs stop such addresses.
//
// Threads: the switch is written by the IPC thread and read by the UI thread, without a lock; the test is pure.

#include <string_view>

namespace tovanta::webview {

void set_logout_blocking(bool enabled);
bool logout_blocking_enabled();

// Whether an http(s) address names a logout page by a path segment ("/member/logout.php", "/sign-out") or an
// action query ("?action=logout"). Only the text is examined: host and fragment never count, nothing is decoded.
bool is_logout_url(std::string_view url);

}  // namespace tovanta::webview
