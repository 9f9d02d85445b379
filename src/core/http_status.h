#pragma once
// HTTP status codes as text. Pure functions; any thread.

#include <optional>
#include <string_view>

namespace tovanta::http {

// The standard reason phrase of a status ("Service Unavailable"), or nothing for an unassigned code.
std::optional<std::string_view> http_reason_phrase(int status);

}  // namespace tovanta::http
