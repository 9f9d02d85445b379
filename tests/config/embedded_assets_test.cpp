// The web interface embedded in this build, checked against the folder it was packed from.

#include "config/embedded_assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.h"

namespace tovanta::config {
namespace {

namespace fs = std::filesystem;

// Every icon the pages name: size prefix → names ("/assets/icon/<size>-<name>.svg"), comma-separated.
const std::vector<std::pair<std::string_view, std::string_view>> kIcons = {
    {"12-",
     "avatar-checkbox, browser-w, close-a, close-w, close, cursor-w, minus-a, minus-d, minus-w, "
     "pen-w, plus-a, plus-d, plus-w, refresh, share-view-w, video-w"},
    {"16-",
     "avatar-checkbox-a, avatar-checkbox-file-a, battery-bars-0, battery-bars-1, battery-bars-2, "
     "battery-bars-3, browser-w, check, close-a, close-w, close, cursor-w, download, minus-a, "
     "minus-d, minus-w, pen-w, plus-a, plus-d, plus-peach-4, plus-w, ranking, share-view-w, trophy, "
     "video-w"},
    {"20-",
     "arrow-down-a-w, arrow-down-a, arrow-down, arrow-up-a-w, arrow-up-a, arrow-up, "
     "assignment-download, assignment, avatar-checkbox-a, chevron-down, chevron-left-d, chevron-left, "
     "chevron-right-d, chevron-right, close-d, close-file, close, delete, more-w, more, search, "
     "user-plus, whiteboard-pen-w"},
    {"24-",
     "arrow-left-d, arrow-left-w, arrow-left, arrow-right-d, arrow-right-w, arrow-right, "
     "assignment-d, assignment, bookmark-d, bookmark-folder-d, bookmark-folder-w, bookmark-folder, "
     "bookmark-w, bookmark, checbox-a, checbox, chevron-left-d, chevron-left-w, chevron-left, "
     "chevron-right-d, chevron-right-w, chevron-right, circle-plus-d, circle-plus-w, circle-plus, "
     "close-d, close-w, close, collapse-right-d, collapse-right-w, dice-d, dice-w, download-d, "
     "download-w, download, drag-handle, edit-box, eye-d, eye-off-d, eye-off-red, eye-off-w, eye-w, "
     "fit-d, fit-w, fit, folder-open-d, folder-open-w, folder-open, github, google, group-d, group-w, "
     "group, history-d, history-w, home-d, home-w, home, info-circle, kick-d, kick-red, kick-w, "
     "maximize-d, maximize-w, maximize, minus-d, minus-w, minus, more-d, more-w, more, mute-d, "
     "mute-w, mute, naver, pause, pip-d, pip-off-w, pip-w, pip, play-d, play-w, play, plus-d, plus-w, "
     "plus, qr-code, redo-d, redo-w, redo, refresh-d, refresh-w, refresh, screen-share-a, "
     "screen-share-d, screen-share-w, screen-share, search-d, search-w, search, share-d, share-w, "
     "share, star-d, star-s, star-w, star, stop, stopwatch-d, stopwatch-w, tab-icon-cursor, "
     "tab-icon-share-view, tab-icon-video, tab-icon-whiteboard, timer-d, timer-w, trash-d, trash-w, "
     "trash, undo-d, undo-w, undo, video-file-d, video-file-w, video-file, video-folder-d, "
     "video-folder-w, video-folder, volume-d, volume-w, volume, whiteboard-pen-d, whiteboard-pen-w, "
     "whiteboard-pen, youtube, zoom-in-d, zoom-in-w, zoom-in, zoom-out-d, zoom-out-w, zoom-out"},
    {"28-",
     "add-d, add-w, app-launcher-9-d, app-launcher-9-w, app-launcher-9, arrow-top-d, arrow-top-w, "
     "arrow-top, bell-d, bell-noticed-d, bell-noticed-w, bell-noticed, bell-w, bell, bookmark-d, "
     "bookmark-favicon, bookmark-w, bookmark, browser, close-d, close-w, collect-view-d, "
     "collect-view-stop-w, collect-view-stop, collect-view-w, collect-view, exit-arrow-d, "
     "exit-arrow-w, eye-w, file-send-d, file-send-w, info-d, info-w, live-d, live-w, lock-d, lock-w, "
     "lock, modum-d, modum-w, my-class-d, my-class-w, my-class, notebook-pen-d, notebook-pen-w, "
     "notebook-pen, pen-d, pen-w, pen, plus-d, plus-w, plus, poll, restore-app-d, setting-d, "
     "setting-w, setting, share-d, share-launcher, share-stop-d, share-stop-w, share-stop, share-w, "
     "share, teachermonitor, trans, unlock-d, unlock-w, unlock, whiteboard-cursor-w, "
     "whiteboard-cursor, whiteboard-draw-w, whiteboard-draw, whiteboard-eraser-w, whiteboard-eraser, "
     "whiteboard-folder-w, whiteboard-folder, whiteboard-hand-w, whiteboard-hand, "
     "whiteboard-highliter-w, whiteboard-highliter, whiteboard-image-w, whiteboard-image, "
     "whiteboard-left-close-w, whiteboard-left-close, whiteboard-more-w, whiteboard-more, "
     "whiteboard-pen-w, whiteboard-pen, whiteboard-right-close-w, whiteboard-right-close"},
    {"32-",
     "app-launcher-9-w, assignment-w, checbox-a, checbox, close-full-w-h, close-full-w, close-w, "
     "file_upload-d, file_upload-w, folder-up-w, link-share-w, maximize-w-h, maximize-w, "
     "minimize-w-h, minimize-w, notebook-pen-w, on-stopwatch-w, on-timer-w, stop-watch-w, "
     "timer-reset-w, timer-w, video-slider"},
    {"40-", "ai-focus-indicator, school"},
    {"48-", "mute-w-h, mute-w, volume-w-h, volume-w"},
    {"64-", "menu"},
    {"72-",
     "arrow-up-fold-w, close-w, exit-w, exit, gear-w, home-bl, home-w, home, info-blue, log-out-red, "
     "log-out-w, log-out, pause-w-h, pause-w, play-w-h, play-w, reset-w, setting-w, stop-w-h, stop-w, "
     "timer-w, user-w, user"},
    {"100-",
     "browser, check, folder-open, hand, lock, page-next-a, page-next-d, page-next, page-prev-a, "
     "page-prev-d, page-prev, side-grabber, video-folder, video, whiteboard"},
    {"230-",
     "air-bed, air-good, air-moderate, cloud-fog, cloud-lightning, cloud, rain-shower, snowflake, "
     "sun-cloud, sun, umbrella, wind"},
    {"400-", "watch-base, watch-hour-hand, watch-hour-point, watch-minute-hand, watch-second-hand"},
    {"", "Rectangle 23, Spinner"},
    {"skeleton/",
     "coding, coming-soon, drawing-ipad, get-inspired, loading, office-desk, searching, video-conference, "
     "welcome, work-from-home"},
};

// Reads byte for byte: binary mode keeps line endings from being translated, which would make text
// files differ from their packed form on Windows. A file that cannot be opened gives an empty
// string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Compares in both directions: the loop finds a table entry for every regular file in the folder,
// and the final count shows that the table has no entry beyond those, such as one left from a file
// since deleted.
TEST(EmbeddedAssets, EveryFileDecompressesToItsSource) {
  const fs::path dist = TOVANTA_WEB_DIST_DIR;
  // Stops here if the folder is missing, as the directory iterator below would throw.
  ASSERT_TRUE(fs::is_directory(dist)) << dist;
  const auto table = embedded_asset_table();
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    // The walk also visits folders, which have no entry of their own and would spoil the count.
    if (!entry.is_regular_file()) continue;
    ++files;
    // Keys use forward slashes, which generic_string() gives on Windows too, and start with one:
    // assets/main.js below the folder becomes "/assets/main.js".
    const auto key = "/" + fs::relative(entry.path(), dist).generic_string();
    const auto* asset = table.find(key);
    ASSERT_NE(asset, nullptr) << key;
    // decompress() gives nothing for a damaged stream, which then differs from the file's content
    // even where that is empty.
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
    // Looked up by key, so no fallback can stand in for a page that is missing.
    EXPECT_NE(table.find(page), nullptr) << page;
  }
  // Both start-up windows find their page.
  for (const auto& window : app_config().windows) {
    // Goes the way a window's request goes, with the slash put before the configured page name.
    const auto page = answer_asset_request(table, "/" + window.page, app_config().security.header_value());
    ASSERT_TRUE(page) << window.label;
    // The key has to be checked because a missing page is answered with /index.html: without this
    // line the overlay window could get the main page and still count as found.
    EXPECT_EQ(page->key, "/" + window.page);
    // The title element in the page has to match the title in the window table, so the two are
    // changed together.
    EXPECT_NE(page->body.find("<title>" + window.title + "</title>"), std::string::npos) << window.label;
  }
}

// Builds each path from a size prefix and one name in kIcons and asks for it as a page would. The
// prefix may be empty or a folder, giving "/assets/icon/Spinner.svg" and
// "/assets/icon/skeleton/loading.svg".
TEST(EmbeddedAssets, EveryIconIsAnSvgPicture) {
  const auto table = embedded_asset_table();
  std::size_t count = 0;
  for (const auto& [prefix, names] : kIcons) {
    // Splits the list in place. For "ai-focus-indicator, school" (26 characters) the first name
    // ends at 18 and the next starts at 20; then no separator is left, end is capped at 26 and
    // start becomes 28, which ends the loop.
    for (std::size_t start = 0; start < names.size();) {
      // find() gives npos for the last name. Without the cap, npos + 2 would wrap round to 1 and
      // the loop would begin the list again.
      const auto end = std::min(names.find(", ", start), names.size());
      const auto path = "/assets/icon/" + std::string(prefix) + std::string(names.substr(start, end - start)) + ".svg";
      start = end + 2;
      ++count;
      // Icons carry no policy, so an empty one is passed.
      const auto icon = answer_asset_request(table, path, "");
      // A missing picture is an error rather than the main page, so an unknown name stops the test
      // with its path.
      ASSERT_TRUE(icon) << path << ": " << icon.error();
      EXPECT_EQ(icon->key, path);
      EXPECT_EQ(icon->content_type, "image/svg+xml") << path;
      // Searched for anywhere in the body, since an SVG may open with an XML declaration or a
      // comment.
      EXPECT_NE(icon->body.find("<svg"), std::string::npos) << path;
    }
  }
  // Guards the list itself: a name dropped from kIcons lowers the count even though the remaining
  // icons pass. Adding or removing a name means changing this number.
  EXPECT_EQ(count, 392u);
  // The icons' licence travels with them, and so do the font's and our own logo.
  for (std::string_view key : {"/assets/icon/LICENSE.txt", "/assets/font/LICENSE.txt"}) {
    EXPECT_NE(table.find(key), nullptr) << key;
  }
  const auto logo = answer_asset_request(table, "/assets/logo/logo.png", "");
  ASSERT_TRUE(logo) << logo.error();
  EXPECT_EQ(logo->content_type, "image/png");
  // The type above comes from the file name, so the signature bytes show that the content is a PNG
  // as well.
  EXPECT_TRUE(logo->body.starts_with("\x89PNG"));
}

}  // namespace
}  // namespace tovanta::config
