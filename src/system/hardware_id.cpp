/*
 * Builds one identifier string from the first machine value that survives normalization. Board
 * candidates are tried first, and the registry is queried only when none of them is usable. Both
 * lists come from external tools started through the shared process runner, whose output is cut
 * into lines; a tool that fails gives an empty list, so the search simply moves on. The chosen
 * value is tagged with its source, put behind the fixed prefix and hashed.
 */
#include "system/hardware_id.h"

#include <algorithm>

#include "core/text.h"
#include "system/encoding.h"
#include "system/powershell.h"
#include "system/text_lines.h"

namespace tovanta::system {
namespace {

// Changing it changes every identifier ever handed out.
constexpr std::string_view kSetupPrefix = "ZORBA_FENNEC_HOLT_K42:";

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::optional<std::string> first_usable(const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    // Tool headings and blank lines need no filter of their own: "UUID" has 4 bytes and fails the
    // 8-byte minimum.
    if (auto value = normalize_hardware_uuid(candidate)) return value;
  }
  return std::nullopt;
}

class ToolMachineIdentity final : public platform::MachineIdentity {
 public:
  explicit ToolMachineIdentity(std::shared_ptr<platform::ProcessRunner> runner) : runner_(std::move(runner)) {}

  std::vector<std::string> board_uuid_candidates() const override {
    return output_lines({.program = "wmic", .args = {"csproduct", "get", "UUID"}, .creation_flags = kCreateNoWindow});
  }

  std::vector<std::string> machine_id_candidates() const override {
    std::vector<std::string> values;
    for (const auto& line : output_lines({.program = "reg",
                            .args = {"query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"},
                            .creation_flags = kCreateNoWindow})) {
      // "    MachineGuid    REG_SZ    <value>"; a value holding white space gives more pieces and is not used.
      const auto pieces = split_whitespace(line);
      // The line that repeats the key name and the blank lines of the output fail the three-piece
      // test.
      if (pieces.size() == 3 && equals_ignoring_ascii_case(pieces[0], "MachineGuid") &&
          equals_ignoring_ascii_case(pieces[1], "REG_SZ")) {
        values.emplace_back(pieces[2]);
      }
    }
    return values;
  }

 private:
  // The tool's output lines when it ran and exited with 0; nothing otherwise.
  std::vector<std::string> output_lines(const platform::ProcessCommand& command) const {
    auto output = runner_->run(command);
    if (!output || output->exit_code != 0) return {};
    const std::string text = text::utf8_lossy(output->stdout_data);
    std::vector<std::string> lines;
    // The lines are views into the local text, so they are copied into strings before it goes out
    // of scope.
    for (const auto line : lines_of(text)) lines.emplace_back(line);
    return lines;
  }

  std::shared_ptr<platform::ProcessRunner> runner_;
};

}  // namespace

std::optional<std::string> normalize_hardware_uuid(std::string_view line) {
  std::string value(trim(line));
  // Upper-casing comes before the placeholder checks, so "ffffffff" is caught as well, and the
  // same UUID in another case gives the same hash.
  for (auto& c : value) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (value.size() < 8) return std::nullopt;
  // Dashes are ignored in both checks, so a value of dashes alone is refused too; a mixture such
  // as "0F0F0F0F" passes.
  if (value.find_first_not_of("-0") == std::string::npos) return std::nullopt;
  if (value.find_first_not_of("F-") == std::string::npos) return std::nullopt;
  return value;
}

Result<std::string> hardware_identifier(const platform::MachineIdentity& identity) {
  std::string source;
  if (auto board = first_usable(identity.board_uuid_candidates())) {
    // The tag is part of the hashed text, so equal board and system values still give different
    // identifiers.
    source = "BOARD:" + *board;
  } else if (auto machine = first_usable(identity.machine_id_candidates())) {
    source = "OS:" + *machine;
  } else {
    return fail(std::string(kHardwareIdUnavailable));
  }
  return "ORVEL-" + sha256_hex(std::string(kSetupPrefix) + source);
}

std::shared_ptr<platform::MachineIdentity> make_tool_machine_identity(std::shared_ptr<platform::ProcessRunner> runner) {
  return std::make_shared<ToolMachineIdentity>(std::move(runner));
}

}  // namespace tovanta::system
