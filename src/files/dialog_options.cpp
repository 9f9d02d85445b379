/*
 * Prepares dialog input in two independent ways: extension lists become a filter that is then
 * rendered as text for a platform, and JSON arguments become option structs. The readers pass on
 * the first field error, and absent titles are left for the user of the struct to fill in.
 */
#include "files/dialog_options.h"

namespace tovanta::files {
namespace {

// Puts the separator between parts only; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

platform::FileFilter image_filter(const std::vector<std::string>& extensions) {
  platform::FileFilter filter{"Images", {}};
  // "png" and "jpg" become "*.png" and "*.jpg"; the order carries through to both renderings
  // below.
  for (const auto& extension : extensions) filter.patterns.push_back("*." + extension);
  return filter;
}

std::string qt_name_filter(const platform::FileFilter& filter) {
  return filter.name + " (" + joined(filter.patterns, " ") + ")";
}

std::string windows_filter_pattern(const platform::FileFilter& filter) { return joined(filter.patterns, ";"); }

platform::MessageIcon message_icon(const std::optional<std::string>& type) {
  // An optional without a value equals no text, so a missing type falls through to the last return
  // without a separate test.
  if (type == "warning") return platform::MessageIcon::warning;
  if (type == "error") return platform::MessageIcon::error;
  return platform::MessageIcon::information;
}

}  // namespace tovanta::files

namespace tovanta::json {

Result<files::ConfirmDialogOptions> Reader<files::ConfirmDialogOptions>::read(const Json& value) {
  auto message = field<std::string>(value, "message");
  if (!message) return fail(std::move(message.error()));
  auto title = optional_field<std::string>(value, "title");
  if (!title) return fail(std::move(title.error()));
  return files::ConfirmDialogOptions{std::move(*message), std::move(*title)};
}

// Fields are read in the order message, title, type, which decides the error reported when several
// are wrong. The type's text is not checked here; message_icon gives unknown ones a default.
Result<files::MessageBoxOptions> Reader<files::MessageBoxOptions>::read(const Json& value) {
  auto message = field<std::string>(value, "message");
  if (!message) return fail(std::move(message.error()));
  auto title = optional_field<std::string>(value, "title");
  if (!title) return fail(std::move(title.error()));
  auto type = optional_field<std::string>(value, "type");
  if (!type) return fail(std::move(type.error()));
  return files::MessageBoxOptions{std::move(*message), std::move(*title), std::move(*type)};
}

}  // namespace tovanta::json
