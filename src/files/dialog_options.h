#pragma once
// What the dialog commands take from their arguments: the image filter, the box options with their default
// titles and the icon of a message type. Pure functions; any thread.

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/dialogs.h"

namespace tovanta::files {

inline constexpr std::string_view kConfirmTitle = "확인";
inline constexpr std::string_view kMessageTitle = "Tovanta";

struct ConfirmDialogOptions {
  std::string message;
  std::optional<std::string> title;  // none: kConfirmTitle
};

struct MessageBoxOptions {
  std::string message;
  std::optional<std::string> title;  // none: kMessageTitle
  std::optional<std::string> type;   // "warning", "error"; anything else: information
};

// The one filter "Images" with "*." and each extension, in the order given, unchecked.
platform::FileFilter image_filter(const std::vector<std::string>& extensions);
// The filter as Qt's name filter ("Images (*.png *.jpg)") and as the Windows pattern ("*.png;*.jpg").
std::string qt_name_filter(const platform::FileFilter& filter);
std::string windows_filter_pattern(const platform::FileFilter& filter);

// Compared exactly: "warning" and "error" have their icons; every other type, and none, the information icon.
platform::MessageIcon message_icon(const std::optional<std::string>& type);

}  // namespace tovanta::files

namespace tovanta::json {

template <>
struct Reader<files::ConfirmDialogOptions> {
  static Result<files::ConfirmDialogOptions> read(const Json& value);
};

template <>
struct Reader<files::MessageBoxOptions> {
  static Result<files::MessageBoxOptions> read(const Json& value);
};

}  // namespace tovanta::json
