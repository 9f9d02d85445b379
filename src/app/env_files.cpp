/*
 * Fills the environment from settings files found by walking up from the working folder. Each file
 * found is read line by line; a parsed pair is set only if its name has no value yet, so the order
 * of the files and of the lines decides which value wins. A malformed line ends its own file, but
 * the next file is still tried.
 */
#include "app/env_files.h"

#include <fstream>
#include <system_error>

namespace tovanta::app {

namespace fs = std::filesystem;

namespace {

// Files are opened in binary, so the carriage return of a CRLF line end reaches the parser and is
// trimmed here.
constexpr std::string_view kBlanks = " \t\r";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool is_key_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return letter || (!first && ((c >= '0' && c <= '9') || c == '.'));
}

// The value after "=": quoted or plain. None when a quote is not closed or text follows the closing quote.
std::optional<std::string> parse_value(std::string_view raw) {
  raw = trim(raw);
  if (raw.empty()) return std::string();
  const char quote = raw.front();
  if (quote == '\'' || quote == '"') {
    std::string value;
    std::size_t i = 1;
    for (; i < raw.size() && raw[i] != quote; ++i) {
      // A backslash in last place has nothing to escape and is kept as text, but the quote is then
      // unclosed and the value is rejected.
      if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) {
        const char next = raw[++i];
        switch (next) {
          case 'n':
            value += '\n';
            break;
          case 't':
            value += '\t';
            break;
          case 'r':
            value += '\r';
            break;
          case '"':
          case '\\':
          case '$':
          case '\'':
            value += next;
            break;
          default:
            return std::nullopt;
        }
        continue;
      }
      value += raw[i];
    }
    if (i >= raw.size()) return std::nullopt;
    const auto rest = trim(raw.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    return value;
  }
  // The space is required: a#b # note gives a#b.
  if (const auto comment = raw.find(" #"); comment != std::string_view::npos) raw = raw.substr(0, comment);
  return std::string(trim(raw));
}

// Checks the start folder first. The walk ends at the root, which is its own parent, or at an
// empty path: a relative a/b tries a/b, a, then the current folder.
std::optional<fs::path> find_upward(const fs::path& start, std::string_view name) {
  std::error_code error;
  for (fs::path folder = start;; folder = folder.parent_path()) {
    const fs::path candidate = folder / name;
    if (fs::is_regular_file(candidate, error)) return candidate;
    if (folder == folder.parent_path() || folder.empty()) return std::nullopt;
  }
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_env_line(std::string_view line) {
  auto text = trim(line);
  // An empty name means skip this line, while none makes the loader stop.
  if (text.empty() || text.front() == '#') return std::pair<std::string, std::string>{};
  if (text.starts_with("export ")) text = trim(text.substr(7));
  std::size_t end = 0;
  while (end < text.size() && is_key_char(text[end], end == 0)) ++end;
  if (end == 0) return std::nullopt;
  const std::string key(text.substr(0, end));
  auto rest = trim(text.substr(end));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  auto value = parse_value(rest.substr(1));
  if (!value) return std::nullopt;
  return std::pair{key, std::move(*value)};
}

void load_env_file(platform::Environment& environment, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  while (in && std::getline(in, line)) {
    auto parsed = parse_env_line(line);
    if (!parsed) return;
    // Also applies within one file: the first of two lines with the same name wins.
    if (parsed->first.empty() || environment.get(parsed->first)) continue;
    environment.set(parsed->first, parsed->second);
  }
}

void load_env_files(platform::Environment& environment, const fs::path& working_dir) {
  for (std::string_view name : {"reportenv", ".env"}) {
    if (auto file = find_upward(working_dir, name)) load_env_file(environment, *file);
  }
}

}  // namespace tovanta::app
