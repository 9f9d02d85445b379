#pragma once
// Errors are human-readable texts ("step: cause"); every fallible boundary returns one of these.

#include <expected>
#include <string>

namespace tovanta {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace tovanta
