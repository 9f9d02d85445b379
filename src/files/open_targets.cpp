/*
 * Checks a link's scheme against a short list before the link leaves the application, and builds
 * the file manager's commands and their quoted text form. A link is cut down to its scheme and
 * compared without regard to case, so a link with no scheme matches nothing and fails. Commands
 * keep the program and its arguments apart; quoting happens only when the command line is built.
 */
#include "files/open_targets.h"

#include <fmt/format.h>

#include <array>

namespace tovanta::files {
namespace {

constexpr std::array<std::string_view, 3> kAllowedSchemes = {"http", "https", "mailto"};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The scheme before the first ":", when the text starts with one (a letter, then letters, digits, "+", "-", ".").
std::string_view scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(url[0])) return {};
  const std::string_view scheme = url.substr(0, colon);
  for (const char c : scheme) {
    if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return scheme;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void append_argument(std::string& out, const std::string& arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
  if (quote) out += '"';
  // The run of backslashes just before the current character. For one backslash and then a quote,
  // the first is already written and two more follow, so three stand before the quote.
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '"') out.append(backslashes + 1, '\\');  // the run before a quote doubled, the quote escaped
    backslashes = c == '\\' ? backslashes + 1 : 0;
    out += c;
  }
  // Without surrounding quotes, no quote follows a trailing run, so it stays as it is.
  if (quote) {
    out.append(backslashes, '\\');  // a run before the closing quote doubled
    out += '"';
  }
}

}  // namespace

Status check_external_link(std::string_view url) {
  const std::string_view scheme = scheme_of(url);
  for (const auto allowed : kAllowedSchemes) {
    if (equals_ignoring_ascii_case(scheme, allowed)) return {};
  }
  return fail(fmt::format("URL scheme not allowed: {}", scheme));
}

platform::ProcessCommand explorer_select_command(const std::string& path) {
  return {.program = "explorer", .args = {"/select,", path}};
}

platform::ProcessCommand explorer_open_command(const std::string& path) {
  return {.program = "explorer", .args = {path}};
}

std::string windows_command_line(const platform::ProcessCommand& command) {
  std::string line = "\"" + command.program + "\"";
  for (const auto& arg : command.args) {
    line += ' ';
    append_argument(line, arg);
  }
  return line;
}

}  // namespace tovanta::files
