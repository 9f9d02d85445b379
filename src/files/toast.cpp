/*
 * Builds the notification document from a title and a body, each escaped first, so that markup in
 * either shows as plain text and cannot close its element.
 */
#include "files/toast.h"

#include <fmt/format.h>

#include "core/text.h"

namespace tovanta::files {

std::string escape_toast_xml(std::string_view text) { return text::escape_markup(text, "&apos;"); }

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
