#pragma once
// The generated pages of the blocker, status and notice windows, their files and addresses, and the status texts.
// Plain functions: any thread.

#include <string>
#include <string_view>

#include "core/result.h"
#include "input_blocker/options.h"
#include "input_blocker/services.h"
#include "platform/clock.h"

namespace tovanta::input_blocker {

inline constexpr std::string_view kBlockerPagePrefix = "tovanta_blocker";
inline constexpr std::string_view kStatusPagePrefix = "tovanta_blocker_status";
inline constexpr std::string_view kNoticePagePrefix = "tovanta_control_notice";

// "&", "<", ">", the double quote and the apostrophe as entities; "&" first, so nothing is escaped twice.
std::string escape_html(std::string_view text);

// Wall-clock nanoseconds since 1970 in decimal, cut to the clock's 100 ns step; "0" before 1970. Makes file names
// and window labels unique.
std::string unix_time_nanos_string(const platform::Clock& clock);

// The text of the blocker page (shown in the lock-screen form only).
std::string blocking_status_text(const InputBlockerOptions& options);
// The status window's message: touch or mouse (with or without the keyboard), else the keyboard, else empty.
std::string status_blocking_message(const InputBlockerOptions& options);
// The label of the status window's focus row.
std::string status_focus_label(const InputBlockerOptions& options);

// The pages; every text is escaped here.
std::string blocker_page(bool lock_screen, std::string_view status_text);
std::string status_page(bool focus_mode, std::string_view focus_label, std::string_view blocking_message);
std::string notice_page(std::string_view message);

// The "file:" address of an absolute path: every byte outside the unreserved characters and "/" is
// percent-encoded, so the address names exactly this file ("file:///tmp/a%20b.html").
std::string file_url_from_path(std::string_view absolute_path);
// The path of a "file:" address with an empty or "localhost" host; the parser's error text otherwise.
Result<std::string> path_from_file_url(std::string_view url);

// Writes `html` whole as "{prefix}_{process id}_{nanos}.html" into the private temporary folder, replacing a file
// of that name, and returns its address. Fails with "Failed to write {prefix} HTML: {cause}". Pages are never
// deleted.
Result<std::string> write_temp_html_page(const BlockerServices& services, std::string_view prefix,
                                         std::string_view html);

}  // namespace tovanta::input_blocker
