/*
 * Composes the web engine's start-up settings from what the environment already holds and writes
 * them back, since the engine takes them from there. Presets are extended rather than replaced.
 * The caller supplies the root and GPU facts, the latter obtainable from the render node probe,
 * and the returned record repeats what was set so that start-up can print it.
 */
#include "platform/linux/qt/webview_runtime.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <vector>

namespace tovanta::platform::qt {

namespace {

constexpr std::string_view kDisabledFeatures =
    "msTrackingPrevention,ThirdPartyStoragePartitioning,WebRtcHideLocalIpsWithMdns";
constexpr std::string_view kSiteIsolationFlag = "--disable-site-isolation-trials";
constexpr std::string_view kDisableFeaturesPrefix = "--disable-features=";

// Keeps the preset verbatim in front, without merging its switches; an empty preset counts as
// none, which avoids a leading space.
std::string browser_arguments(const std::optional<std::string>& preset) {
  if (preset && !preset->empty()) {
    return fmt::format("{} --disable-features={} {}", *preset, kDisabledFeatures, kSiteIsolationFlag);
  }
  return fmt::format("--disable-features={} {}", kDisabledFeatures, kSiteIsolationFlag);
}

// Chromium keeps only the last --disable-features switch, so features the user already turned off are merged into
// ours instead of being overridden.
std::string chromium_flags(const std::optional<std::string>& preset) {
  std::vector<std::string> kept;
  std::string features(kDisabledFeatures);
  std::istringstream words(preset.value_or(""));
  for (std::string word; words >> word;) {
    if (word.starts_with(kDisableFeaturesPrefix)) {
      const auto listed = word.substr(kDisableFeaturesPrefix.size());
      // Each list found goes in front: "--disable-features=A --x --disable-features=B" ends as
      // "--x --disable-features=B,A," followed by the built-in names and the isolation flag. An
      // empty list is skipped so that no stray comma appears.
      if (!listed.empty()) features = listed + "," + features;
    } else if (word != kSiteIsolationFlag) {
      // Other switches keep their order. A preset isolation flag is left out here because it is
      // appended once below.
      kept.push_back(word);
    }
  }
  kept.push_back(std::string(kDisableFeaturesPrefix) + features);
  kept.push_back(std::string(kSiteIsolationFlag));
  return fmt::format("{}", fmt::join(kept, " "));
}

}  // namespace

WebViewRuntime configure_webview_runtime(Environment& environment, bool running_as_root, bool gpu_available) {
  WebViewRuntime runtime;
  runtime.browser_arguments = browser_arguments(environment.get(std::string(kBrowserArgumentsVariable)));
  environment.set(std::string(kBrowserArgumentsVariable), runtime.browser_arguments);
  environment.set(std::string(kDefaultBackgroundVariable), "00000000");

  runtime.chromium_flags = chromium_flags(environment.get(std::string(kChromiumFlagsVariable)));
  environment.set(std::string(kChromiumFlagsVariable), runtime.chromium_flags);

  if (running_as_root) {
    environment.set(std::string(kDisableSandboxVariable), "1");
    runtime.sandbox_disabled = true;
  }
  // A backend already chosen in the environment wins, and software_scene then stays false even
  // without a GPU.
  if (!gpu_available && !environment.get(std::string(kSceneBackendVariable))) {
    environment.set(std::string(kSceneBackendVariable), "software");
    runtime.software_scene = true;
  }
  return runtime;
}

bool gpu_render_node_available() {
  std::error_code error;
  // With the error code, a missing /dev/dri yields an empty range instead of an exception, so the
  // answer is false. An entry such as renderD128 counts only if it can be both read and written;
  // card0 is passed over.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    const auto path = entry.path();
    if (path.filename().string().starts_with("renderD") && ::access(path.c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

std::string browser_arguments_line(const WebViewRuntime& runtime) {
  return fmt::format("[WebView2] Browser arguments set: {}", runtime.browser_arguments);
}

}  // namespace tovanta::platform::qt
