#pragma once
// The stable machine identifier handed to device enrolment: a SHA-256 of the board UUID or, failing that, of the
// installation's machine identifier, behind a fixed prefix. Only the hash leaves the machine.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/machine_identity.h"
#include "platform/process_runner.h"

namespace tovanta::system {

inline constexpr std::string_view kHardwareIdUnavailable = "hardware_identifier_unavailable";

// Trimmed and upper-cased; absent when shorter than 8 bytes or a placeholder of only zeros or only F.
std::optional<std::string> normalize_hardware_uuid(std::string_view line);

// "ORVEL-" and 64 lower-case hexadecimal digits, or kHardwareIdUnavailable. Reads the sources at every call.
Result<std::string> hardware_identifier(const platform::MachineIdentity& identity);

// The board UUID from "wmic csproduct get UUID" and the machine GUID from the registry through "reg query",
// both without a console window.
std::shared_ptr<platform::MachineIdentity> make_tool_machine_identity(std::shared_ptr<platform::ProcessRunner> runner);

}  // namespace tovanta::system
