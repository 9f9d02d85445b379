/*
 * Assembles the start-up context: the configuration, the asset table, the capabilities, the script
 * list, the package data and the window icon. The icon is the only step that can fail, and its
 * failure costs a warning instead of the start. read_icon turns the platform's bitmaps into RGBA
 * and reports problems as errors, which load_default_window_icon logs and reduces to an empty
 * optional.
 */
#include "config/app_context.h"

#include <algorithm>
#include <ranges>
#include <utility>

#include "core/log.h"

namespace tovanta::config {

namespace {

constexpr std::string_view kAppContextTarget = "Tovanta::config";
constexpr int kFallbackIconSize = 32;

Result<RgbaImage> read_icon(const platform::AppIcons& icons, int resource_id) {
  auto size = icons.standard_icon_size();
  if (size.width < 1) size.width = kFallbackIconSize;
  if (size.height < 1) size.height = kFallbackIconSize;
  auto bitmaps = icons.load_icon(resource_id, size);
  if (!bitmaps) return fail(bitmaps.error());
  if (bitmaps->color.empty()) return fail("monochrome icons are not supported");

  // Widened before multiplying, so the product cannot overflow int. The colour bytes must match
  // exactly, 32 x 32 x 4 = 4096 for a 32-pixel icon, because the loops below index by pixel count
  // unchecked.
  const std::size_t pixels = static_cast<std::size_t>(bitmaps->width) * static_cast<std::size_t>(bitmaps->height);
  if (bitmaps->width < 1 || bitmaps->height < 1 || bitmaps->color.size() != pixels * 4) {
    return fail("the icon's colour bitmap does not match its size");
  }
  RgbaImage image{bitmaps->width, bitmaps->height, std::move(bitmaps->color)};
  auto& px = image.rgba;
  // Icons without an alpha channel arrive with alpha 0 throughout and would be drawn invisible;
  // their transparency is in the mask. A single non-zero alpha means that the channel is real and
  // is kept.
  const bool no_alpha =
      std::ranges::all_of(std::views::iota(std::size_t{0}, pixels), [&](std::size_t i) { return px[i * 4 + 3] == 0; });
  if (no_alpha) {
    if (bitmaps->mask.size() != pixels * 4) return fail("the icon's mask bitmap does not match its size");
    // Mask 0 marks an opaque pixel, anything else a transparent one. The mask also has four bytes
    // per pixel, of which the first is read.
    for (std::size_t i = 0; i < pixels; ++i) px[i * 4 + 3] = bitmaps->mask[i * 4] == 0 ? 255 : 0;
  }
  // The bitmap is in BGRA order: 10, 20, 30, 255 becomes 30, 20, 10, 255.
  for (std::size_t i = 0; i < pixels; ++i) std::swap(px[i * 4], px[i * 4 + 2]);
  return image;
}

}  // namespace

std::vector<GlobalScript> global_scripts() {
  return {
      {"script API",
       {"core", "app", "dpi", "event", "image", "menu", "mocks", "path", "tray", "webview", "webviewWindow", "window"}},
      {"clipboard plugin API", {"clipboardManager"}},
      {"dialog plugin API", {"dialog"}},
      {"file system plugin API", {"fs"}},
      {"global shortcut plugin API", {"globalShortcut"}},
      {"HTTP plugin API", {"http"}},
      {"notification plugin API", {"notification"}},
      {"shell plugin API", {"shell"}},
      {"updater plugin API", {"updater"}},
  };
}

std::optional<RgbaImage> load_default_window_icon(const platform::AppIcons& icons, int resource_id) {
  auto image = read_icon(icons, resource_id);
  if (!image) {
    log::warn(kAppContextTarget, "failed to load the default window icon from the application icon resource: {}",
              image.error());
    return std::nullopt;
  }
  return std::move(*image);
}

AppContext build_app_context(EmbeddedAssetTable assets, const platform::AppIcons* icons, PageOrigin origin,
                             const ServiceEndpoints& endpoints) {
  AppContext context;
  context.config = app_config(origin, endpoints);
  context.assets = std::move(assets);
  context.capabilities = app_capability_set();
  context.global_scripts = global_scripts();
  // Needs context.config filled already, as the icon's resource number comes from it.
  if (icons)
    context.default_window_icon = load_default_window_icon(*icons, context.config.bundle.windows_icon_resource);
  context.package = package_info();
  // Moved only now because app_config above still reads `origin`.
  context.origin = std::move(origin);
  return context;
}

}  // namespace tovanta::config
