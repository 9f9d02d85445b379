// The web interface embedded in this build, checked against the folder it was packed from.

#include "config/embedded_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "config/app_config.h"

namespace tovanta::config {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EmbeddedAssets, EveryFileDecompressesToItsSource) {
  const fs::path dist = TOVANTA_WEB_DIST_DIR;
  ASSERT_TRUE(fs::is_directory(dist)) << dist;
  const auto table = embedded_asset_table();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const auto key = "/" + fs::relative(entry.path(), dist).generic_string();
    const auto* asset = table.find(key);
    ASSERT_NE(asset, nullptr) << key;
    EXPECT_EQ(decompress(*asset), read_file(entry.path())) << key;
  }
  EXPECT_EQ(table.entries().size(), files);
}

TEST(EmbeddedAssets, HoldsThePageSet) {
  const auto table = embedded_asset_table();
  for (std::string_view page :
       {"/index.html", "/studentOverlay.html", "/src/orvel/ui/browserWindow.html", "/src/orvel/ui/circleMenu.html",
        "/src/orvel/ui/drawingCanvas.html", "/src/orvel/ui/drawingControl.html", "/src/orvel/ui/drawingSettings.html",
        "/src/orvel/ui/floatingBar.html", "/src/orvel/ui/fullscreenExitConfirm.html",
        "/src/orvel/ui/imageSelectMenu.html", "/src/orvel/ui/stopwatch.html", "/src/orvel/ui/timer.html",
        "/src/orvel/ui/trash.html"}) {
    EXPECT_NE(table.find(page), nullptr) << page;
  }
  // Both start-up windows find their page.
  for (const auto& window : app_config().windows) {
    const auto page = answer_asset_request(table, "/" + window.page, app_config().security.header_value());
    ASSERT_TRUE(page) << window.label;
    EXPECT_EQ(page->key, "/" + window.page);
    EXPECT_NE(page->body.find("<title>" + window.title + "</title>"), std::string::npos) << window.label;
  }
}

}  // namespace
}  // namespace tovanta::config
