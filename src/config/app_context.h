#pragma once
// Everything the shell needs from the built-in configuration, assembled once at start-up.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/asset_table.h"
#include "config/capabilities.h"
#include "config/page_origin.h"
#include "platform/app_icons.h"

namespace tovanta::config {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, rows top to bottom
};

// One script the shell injects into every page before the page's own scripts, and the members it installs on
// the page's `__ORVEL__` object. The bodies belong to the shell and its plugins.
struct GlobalScript {
  std::string name;
  std::vector<std::string> members;
};

struct AppContext {
  AppConfig config;
  EmbeddedAssetTable assets;
  CapabilitySet capabilities;
  std::vector<GlobalScript> global_scripts;
  std::optional<RgbaImage> default_window_icon;
  PackageInfo package;
  PageOrigin origin;
};

// The nine global scripts, in injection order.
std::vector<GlobalScript> global_scripts();

// The default window icon from the executable's icon resource; nothing (and a warning) when it cannot be loaded.
std::optional<RgbaImage> load_default_window_icon(const platform::AppIcons& icons, int resource_id);

// Assembles the context around the asset table. `icons` is the executable's icon source, null where executables
// carry no icon resource. `origin` is where the shell serves the pages; `endpoints` where the outside services are.
AppContext build_app_context(EmbeddedAssetTable assets, const platform::AppIcons* icons = nullptr,
                             PageOrigin origin = shell_page_origin(),
                             const ServiceEndpoints& endpoints = built_in_service_endpoints());

}  // namespace tovanta::config
