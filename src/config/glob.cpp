/*
 * Matches window labels, paths and URLs against star patterns by walking the pattern once while
 * keeping the set of text positions reached so far. Both public functions share one matcher and
 * differ in whether a single star may cross a slash; the path form adds a second try for folder
 * patterns.
 */
#include "config/glob.h"

#include <vector>

namespace tovanta::config {

namespace {

// Iterative matcher over a set of positions; patterns are short, so the quadratic worst case does not matter and
// no input can make it recurse deeply.
bool match(std::string_view pattern, std::string_view text, bool star_stops_at_slash) {
  std::vector<bool> reachable(text.size() + 1, false);
  reachable[0] = true;
  std::size_t p = 0;
  while (p < pattern.size()) {
    std::vector<bool> next(text.size() + 1, false);
    if (pattern[p] == '*') {
      const bool double_star = star_stops_at_slash && p + 1 < pattern.size() && pattern[p + 1] == '*';
      const bool crosses_slash = !star_stops_at_slash || double_star;
      bool carrying = false;
      for (std::size_t i = 0; i <= text.size(); ++i) {
        if (reachable[i]) carrying = true;
        if (carrying) next[i] = true;
        if (i < text.size() && text[i] == '/' && !crosses_slash) carrying = false;
      }
      p += double_star ? 2 : 1;
    } else {
      for (std::size_t i = 0; i < text.size(); ++i) next[i + 1] = reachable[i] && text[i] == pattern[p];
      ++p;
    }
    reachable = std::move(next);
  }
  return reachable[text.size()];
}

}  // namespace

bool match_label(std::string_view pattern, std::string_view label) { return match(pattern, label, false); }

bool match_path(std::string_view pattern, std::string_view path) {
  if (match(pattern, path, true)) return true;
  constexpr std::string_view kBelow = "/**";
  if (pattern.size() > kBelow.size() && pattern.ends_with(kBelow)) {
    return match(pattern.substr(0, pattern.size() - kBelow.size()), path, true);
  }
  return false;
}

}  // namespace tovanta::config
