/*
 * Splices a policy into page text as a meta element, using a plain text scan rather than an HTML
 * parser. with_csp_meta escapes the policy, has end_of_opening_tag look for one tag name after
 * another, and copies the page around the offset it gets. The page's own bytes are left unchanged,
 * and nothing is kept between calls.
 */
#include "platform/linux/qt/csp_meta.h"

#include <cctype>
#include <optional>

namespace tovanta::platform::qt {

namespace {

// Each input character is escaped once, so the ampersands written here are not escaped again.
// Single quotes pass through, as the attribute is delimited by double quotes.
std::string attribute_escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Expects `name` in lower case, since only the page's letters are folded. The character after the
// name must end it, so a header element does not match "head"; a tag cut off by the end of the
// text does not match either.
bool starts_with_tag(std::string_view html, std::size_t at, std::string_view name) {
  if (at + 1 + name.size() >= html.size() || html[at] != '<') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(html[at + 1 + i])) != name[i]) return false;
  }
  const char after = html[at + 1 + name.size()];
  return after == '>' || after == '/' || std::isspace(static_cast<unsigned char>(after));
}

// The offset just past the opening tag `name`, skipping comments; nothing when the tag is absent.
std::optional<std::size_t> end_of_opening_tag(std::string_view html, std::string_view name) {
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    if (html.substr(at, 4) == "<!--") {
      const auto close = html.find("-->", at + 4);
      if (close == std::string_view::npos) return std::nullopt;
      // Stops on the comment's last character, so the loop's at + 1 resumes just past it: with a
      // comment at 0 whose close is 5, at becomes 7 and the search goes on from 8.
      at = close + 2;
      continue;
    }
    if (starts_with_tag(html, at, name)) {
      const auto close = html.find('>', at);
      if (close == std::string_view::npos) return std::nullopt;
      return close + 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string with_csp_meta(std::string_view html, std::string_view policy) {
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + attribute_escaped(policy) + "\">";
  auto at = end_of_opening_tag(html, "head");
  if (!at) at = end_of_opening_tag(html, "html");
  if (!at) at = end_of_opening_tag(html, "!doctype");
  const std::size_t offset = at.value_or(0);
  std::string out;
  out.reserve(html.size() + meta.size());
  out.append(html.substr(0, offset));
  out.append(meta);
  out.append(html.substr(offset));
  return out;
}

}  // namespace tovanta::platform::qt
