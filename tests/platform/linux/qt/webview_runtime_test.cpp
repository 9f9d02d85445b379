/*
 * Checks what configure_webview_runtime writes into the environment and what it reports back in
 * its result. Each case starts from a fresh FakeEnvironment, presets at most one variable and
 * makes one call, so no value leaks from one case to the next. The second argument is true for a
 * root user and the third when a GPU is present. Values the user has already set are kept, either
 * merged with the program's own flags or left as they are.
 */
#include "platform/linux/qt/webview_runtime.h"

#include <gtest/gtest.h>

#include "fakes/fake_environment.h"

namespace tovanta::platform::qt {
namespace {

constexpr std::string_view kFeatures = "msTrackingPrevention,ThirdPartyStoragePartitioning,WebRtcHideLocalIpsWithMdns";

TEST(WebViewRuntime, BrowserArgumentsFollowAPresetValue) {
  struct Case {
    std::optional<std::string> preset;
    std::string expected;
  };
  const std::string ours = "--disable-features=" + std::string(kFeatures) + " --disable-site-isolation-trials";
  // An empty preset counts as unset, so the result has no leading space. A non-empty preset stays
  // in front, separated from our flags by one space.
  const Case cases[] = {
      {std::nullopt, ours},
      {"", ours},
      {"--enable-logging", "--enable-logging " + ours},
  };
  for (const auto& c : cases) {
    fakes::FakeEnvironment environment;
    if (c.preset) environment.set("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", *c.preset);
    const auto runtime = configure_webview_runtime(environment, false, true);
    EXPECT_EQ(runtime.browser_arguments, c.expected);
    EXPECT_EQ(environment.get("WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS"), c.expected);
    EXPECT_EQ(environment.get("WEBVIEW2_DEFAULT_BACKGROUND_COLOR"), "00000000");
    EXPECT_EQ(browser_arguments_line(runtime), "[WebView2] Browser arguments set: " + c.expected);
  }
}

// Chromium takes the last value when a switch is repeated, so the two feature lists must be merged
// into one switch. Foo,Bar comes first in the merged list, which moves behind --enable-logging,
// and the isolation switch the user already had appears once.
TEST(WebViewRuntime, ChromiumFlagsKeepTheUsersFeaturesAndFlags) {
  fakes::FakeEnvironment environment{
      {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-features=Foo,Bar --enable-logging --disable-site-isolation-trials"}};
  const auto runtime = configure_webview_runtime(environment, false, true);
  const std::string expected =
      "--enable-logging --disable-features=Foo,Bar," + std::string(kFeatures) + " --disable-site-isolation-trials";
  EXPECT_EQ(runtime.chromium_flags, expected);
  EXPECT_EQ(environment.get("QTWEBENGINE_CHROMIUM_FLAGS"), expected);

  fakes::FakeEnvironment empty;
  EXPECT_EQ(configure_webview_runtime(empty, false, true).chromium_flags,
            "--disable-features=" + std::string(kFeatures) + " --disable-site-isolation-trials");
}

TEST(WebViewRuntime, SandboxIsTurnedOffOnlyForRoot) {
  fakes::FakeEnvironment user;
  EXPECT_FALSE(configure_webview_runtime(user, false, true).sandbox_disabled);
  // For a normal user the variable stays unset, rather than being set to "0".
  EXPECT_EQ(user.get("QTWEBENGINE_DISABLE_SANDBOX"), std::nullopt);

  fakes::FakeEnvironment root;
  EXPECT_TRUE(configure_webview_runtime(root, true, true).sandbox_disabled);
  EXPECT_EQ(root.get("QTWEBENGINE_DISABLE_SANDBOX"), "1");
}

TEST(WebViewRuntime, SceneIsDrawnInSoftwareOnlyWithoutAGpuAndWithoutTheUsersChoice) {
  struct Case {
    bool gpu;
    std::optional<std::string> preset;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {false, std::nullopt, "software"},
      {true, std::nullopt, std::nullopt},
      {false, "opengl", "opengl"},
      {true, "software", "software"},
  };
  for (const auto& c : cases) {
    fakes::FakeEnvironment environment;
    if (c.preset) environment.set("QT_QUICK_BACKEND", *c.preset);
    const auto runtime = configure_webview_runtime(environment, false, c.gpu);
    EXPECT_EQ(environment.get("QT_QUICK_BACKEND"), c.expected);
    // With no GPU but "opengl" preset this is false, because the user's choice wins.
    EXPECT_EQ(runtime.software_scene, !c.gpu && !c.preset);
  }
}

}  // namespace
}  // namespace tovanta::platform::qt
