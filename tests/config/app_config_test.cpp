/*
 * Pins the built-in application table and what is derived from it, so that a changed window flag,
 * identifier, endpoint or policy source shows up as a failed expectation. The data flows from
 * app_config() through security_policy(), which writes page origin and service hosts into an
 * ordered list of directives, to build_app_context(), which joins the table with embedded assets,
 * page scripts and a window icon. The icon tests feed raw bitmaps through a fake icon source and
 * check the RGBA bytes that come out. Several tests index into lists, so the order of windows,
 * directives and scripts matters too.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include "config/app_context.h"
#include "core/base64.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_app_icons.h"

namespace tovanta::config {
namespace {

TEST(AppConfig, MainWindowDefinition) {
  const auto config = app_config();
  // ASSERT rather than EXPECT, since the next line indexes into the list and must not run on an
  // empty one.
  ASSERT_EQ(config.windows.size(), 2u);
  const auto& w = config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Tovanta");
  EXPECT_EQ(w.size, (LogicalSize{1280, 862}));
  EXPECT_EQ(w.min_size, (LogicalSize{800, 600}));
  EXPECT_FALSE(w.max_size);
  EXPECT_FALSE(w.x);
  EXPECT_FALSE(w.y);
  EXPECT_TRUE(w.create);
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.resizable);
  EXPECT_TRUE(w.maximizable && w.minimizable && w.closable);
  EXPECT_FALSE(w.fullscreen || w.maximized);
  EXPECT_TRUE(w.focus && w.focusable);
  EXPECT_TRUE(w.transparent);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.decorations);
  // Joined with ||, so one flag switched on fails the whole line; the report does not say which
  // flag it was.
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom || w.visible_on_all_workspaces || w.content_protected);
  EXPECT_FALSE(w.skip_taskbar);
  EXPECT_TRUE(w.shadow);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_EQ(w.devtools, true);
  EXPECT_FALSE(w.zoom_hotkeys_enabled || w.incognito || w.browser_extensions_enabled || w.use_https_scheme);
  EXPECT_TRUE(w.allow_link_preview && w.general_autofill_enabled);
  EXPECT_FALSE(w.javascript_disabled);
  EXPECT_FALSE(w.background_color || w.user_agent || w.additional_browser_args || w.data_directory || w.proxy_url ||
               w.parent || w.window_effects);
}

TEST(AppConfig, StudentOverlayIsCreatedHiddenOutsideTheTaskBar) {
  const auto config = app_config();
  const auto* w = config.window("student-overlay");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->page, "studentOverlay.html");
  EXPECT_EQ(w->title, "Orvel App");
  EXPECT_EQ(w->size, (LogicalSize{400, 120}));
  EXPECT_FALSE(w->min_size);
  EXPECT_TRUE(w->create);
  EXPECT_FALSE(w->visible);
  EXPECT_TRUE(w->skip_taskbar);
  EXPECT_FALSE(w->resizable);
  EXPECT_FALSE(w->center);
  EXPECT_TRUE(w->always_on_top);
  EXPECT_FALSE(w->always_on_bottom);
  EXPECT_TRUE(w->transparent);
  EXPECT_FALSE(w->decorations);
  EXPECT_FALSE(w->shadow);
  EXPECT_FALSE(w->drag_drop_enabled);
  EXPECT_FALSE(w->devtools);  // the shell's default
  EXPECT_TRUE(w->maximizable && w->minimizable && w->closable && w->focus && w->focusable);
  EXPECT_FALSE(w->use_https_scheme);
  // An unknown label gives a null pointer rather than a default window, which is why the lookup
  // above is asserted before use.
  EXPECT_EQ(config.window("other"), nullptr);
}

TEST(AppConfig, IdentityAndPackage) {
  const auto config = app_config();
  EXPECT_EQ(config.product_name, "Tovanta");
  EXPECT_EQ(config.version, "0.7.0");
  EXPECT_EQ(config.identifier, "com.halvorn.app");
  const auto package = package_info();
  EXPECT_EQ(package.product_name, "Tovanta");
  EXPECT_EQ(package.version, "0.7.0");
  EXPECT_EQ(package.authors, std::vector<std::string>{"Pernwick"});
  EXPECT_EQ(package.description, "Tovanta Desktop Application");
  EXPECT_EQ(package.executable_name, "Tovanta");
  EXPECT_EQ(config.build.frontend_dist, "../dist");
  EXPECT_EQ(config.build.dev_url, "http://localhost:5173");
  EXPECT_EQ(config.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  EXPECT_EQ(config.bundle.windows_icon_resource, 32512);
}

TEST(SecurityPolicy, DirectivesInOrderWithTheShellOrigin) {
  const ServiceHosts hosts{"svc.test", "school.test", "acct.test", "rel.test", "setup.test"};
  const auto policy = security_policy(shell_page_origin(), hosts);
  std::vector<std::string> names;
  for (const auto& d : policy.csp) names.push_back(d.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"default-src", "connect-src", "img-src", "font-src", "style-src", "media-src"}));
  EXPECT_FALSE(policy.isolation_pattern);
  // Each directive is its name and sources joined by spaces and closed with a semicolon, the last
  // one included. The hosts land by role: school.test and acct.test appear with https alone,
  // setup.test with wss alone, svc.test and rel.test with both.
  EXPECT_EQ(policy.header_value(),
            "default-src 'self' 'unsafe-inline' data: blob:; "
            "connect-src 'self' tovanta://ipc.localhost https://svc.test https://school.test https://acct.test "
            "https://rel.test wss://svc.test wss://setup.test wss://rel.test ws://localhost:* ws://127.0.0.1:*; "
            "img-src 'self' data: blob: https:; font-src 'self' data:; style-src 'self' 'unsafe-inline'; "
            "media-src 'self' blob: data:;");
}

TEST(SecurityPolicy, SelfReferencesFollowTheOriginInUse) {
  const auto windows = security_policy(windows_page_origin());
  // Source 0 of connect-src is 'self', source 1 the IPC address in the form that fits the page
  // origin, source 2 the service host.
  EXPECT_EQ(windows.csp[1].sources[1], "http://ipc.localhost");
  EXPECT_EQ(windows.csp[1].sources[2], "https://api.tovanta.example");
  EXPECT_EQ(app_config(windows_page_origin()).security.header_value(), windows.header_value());
  EXPECT_EQ(app_config().security.csp[1].sources[1], "tovanta://ipc.localhost");
  // No script-src: scripts fall under default-src.
  EXPECT_EQ(windows.header_value().find("script-src"), std::string::npos);
}

TEST(AppConfig, PluginSettings) {
  const auto config = app_config();
  EXPECT_TRUE(config.plugins.shell_open);
  EXPECT_EQ(config.plugins.updater.endpoints,
            std::vector<std::string>{"https://api.tovanta.example/releases/current/latest.json"});
  EXPECT_EQ(config.plugins.updater.windows_install_mode, "quiet");
  const auto& pubkey = config.plugins.updater.pubkey;
  ASSERT_EQ(pubkey.size(), 152u);
  const auto file = *base64_decode(pubkey);
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key "));
  // Takes the second line without its final newline: the length is the file size less the first
  // line, its newline and the last character. The 56 characters are Base64 for 42 bytes (42 / 3 *
  // 4), in minisign's layout two of algorithm, eight of key id and 32 of key.
  const auto key_line = file.substr(newline + 1, file.size() - newline - 2);
  EXPECT_EQ(key_line.size(), 56u);
  EXPECT_TRUE(base64_decode(key_line).value_or("").starts_with("Ed"));
}

TEST(AppContext, BuildsAroundTheTable) {
  const auto context = build_app_context(EmbeddedAssetTable{});
  EXPECT_EQ(context.config.identifier, "com.halvorn.app");
  EXPECT_EQ(context.origin.origin(), "tovanta://localhost");
  EXPECT_EQ(context.capabilities.capabilities.size(), 1u);
  EXPECT_FALSE(context.default_window_icon);
  ASSERT_EQ(context.global_scripts.size(), 9u);
  EXPECT_EQ(context.global_scripts[0].members.size(), 12u);
  std::vector<std::string> plugins;
  // Starts at 1 because entry 0 is the script with twelve members; from there on the first member
  // names the plugin.
  for (std::size_t i = 1; i < context.global_scripts.size(); ++i)
    plugins.push_back(context.global_scripts[i].members[0]);
  EXPECT_EQ(plugins, (std::vector<std::string>{"clipboardManager", "dialog", "fs", "globalShortcut", "http",
                                               "notification", "shell", "updater"}));
}

// Two pixels side by side at four bytes each, so a full colour or mask bitmap has 8 bytes, the
// colour in the order blue, green, red, alpha.
platform::IconBitmaps icon_2x1(std::vector<std::uint8_t> color, std::vector<std::uint8_t> mask) {
  return platform::IconBitmaps{2, 1, std::move(color), std::move(mask)};
}

TEST(DefaultWindowIcon, SwapsBlueAndRedAndKeepsAlpha) {
  fakes::FakeAppIcons icons;
  icons.standard_size = {0, -3};
  // The first pixel's blue 1 and red 3 change places while green 2 and alpha 200 stay. One alpha
  // above zero is enough for the colour bitmap's own alpha to count, so the second pixel stays at
  // 0 and the empty mask is not needed.
  icons.icon = icon_2x1({1, 2, 3, 200, 4, 5, 6, 0}, {});
  const auto context = build_app_context(EmbeddedAssetTable{}, &icons);
  ASSERT_TRUE(context.default_window_icon);
  EXPECT_EQ(context.default_window_icon->rgba, (std::vector<std::uint8_t>{3, 2, 1, 200, 6, 5, 4, 0}));
  ASSERT_EQ(icons.requested.size(), 1u);
  EXPECT_EQ(icons.requested[0].width, 32);  // a reported size below 1 becomes 32
  EXPECT_EQ(icons.requested[0].height, 32);
  EXPECT_EQ(icons.requested_ids, std::vector<int>{32512});
}

TEST(DefaultWindowIcon, AlphaFromTheMaskWhenTheColourHasNone) {
  fakes::FakeAppIcons icons;
  // With both alpha bytes at 0 the mask decides, by the first byte of its pixel: 0 makes the first
  // pixel opaque (255), 255 leaves the second transparent (0). The 9s show that the other mask
  // bytes have no say.
  icons.icon = icon_2x1({1, 2, 3, 0, 4, 5, 6, 0}, {0, 9, 9, 9, 255, 0, 0, 0});
  const auto image = load_default_window_icon(icons, 32512);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{3, 2, 1, 255, 6, 5, 4, 0}));
}

TEST(DefaultWindowIcon, FailuresLoseOnlyTheIcon) {
  fakes::ScopedCapture capture;
  fakes::FakeAppIcons icons;
  // An empty colour bitmap stands for an icon that has a mask alone, which is refused with a
  // logged reason.
  icons.icon = icon_2x1({}, {0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(load_default_window_icon(icons, 32512));
  EXPECT_TRUE(capture.sink().contains(
      "failed to load the default window icon from the application icon resource: monochrome icons are not "
      "supported"));
  icons.icon = fail("LoadImageW: resource not found");
  EXPECT_FALSE(load_default_window_icon(icons, 32512));
  EXPECT_TRUE(capture.sink().contains("resource not found"));
  icons.icon = icon_2x1({1, 2, 3}, {});  // short colour bitmap
  EXPECT_FALSE(load_default_window_icon(icons, 32512));
}

}  // namespace
}  // namespace tovanta::config
