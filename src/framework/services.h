#pragma once
// What the framework's command handlers reach: the running application, the configuration they report, and the
// few machine facts that have no port of their own. Built once by the composition root.
//
// Threads: the handlers and every function here run on the UI thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "config/app_config.h"
#include "config/app_context.h"
#include "config/window_permissions.h"
#include "core/result.h"
#include "platform/app_handle.h"
#include "platform/capture_exclusions.h"
#include "platform/geometry.h"
#include "platform/user_folders.h"

namespace tovanta::framework {

struct FrameworkServices {
  platform::AppHandle* app = nullptr;
  std::string app_origin;  // "tovanta://localhost": window pages must come from here
  // The windows the shell creates at start-up, by label; windows created by pages add theirs.
  std::map<std::string, config::WindowDefinition, std::less<>> definitions;
  config::ScopeFolders app_folders;  // the same folders the file-system scope expands
  std::shared_ptr<const platform::UserFolders> user_folders;
  config::PackageInfo package;
  std::string identifier;         // "com.halvorn.app"
  std::string framework_version;  // what `app.orvelVersion` reports
  // Developer tools are offered only where this holds (debug builds, or TOVANTA_DEVTOOLS=1).
  bool devtools_allowed = false;
  std::function<Status(std::string_view label)> toggle_devtools;
  // The pointer's position in physical pixels; none when the system cannot tell.
  std::function<std::optional<platform::PhysicalPosition>()> cursor_position;
  // Decodes an encoded picture (PNG, JPEG, ...) to RGBA.
  std::function<Result<config::RgbaImage>(std::span<const std::uint8_t> bytes)> decode_image;
  std::shared_ptr<platform::CaptureExclusions> capture_exclusions;
  // What a page emits also reaches the shell's native listeners (they hear events to everyone); `target` empty: to
  // everyone.
  std::function<void(const std::string& source, const std::string& event, const std::string& payload_json,
                     const std::optional<std::string>& target)>
      relay;
};

}  // namespace tovanta::framework
