#pragma once
// The debug form of a failed library call inside failure texts ("step: Error { code: N, message: \"...\" }"), the
// same shape the capture and encoding failures have on every platform.

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "core/text.h"

namespace tovanta::screenshare {

inline std::string library_error(int code, std::string_view message) {
  return fmt::format("Error {{ code: {}, message: {} }}", code, text::debug_quote(message));
}

}  // namespace tovanta::screenshare
