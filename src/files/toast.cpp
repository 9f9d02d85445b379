#include "files/toast.h"

#include <fmt/format.h>

namespace tovanta::files {

std::string escape_toast_xml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string toast_xml(std::string_view title, std::string_view body) {
  return fmt::format(
      "<toast>\n"
      "  <visual>\n"
      "    <binding template=\"ToastGeneric\">\n"
      "      <text>{}</text>\n"
      "      <text>{}</text>\n"
      "    </binding>\n"
      "  </visual>\n"
      "</toast>",
      escape_toast_xml(title), escape_toast_xml(body));
}

}  // namespace tovanta::files
