/*
 * Checks how a request path becomes an answer from a table of Brotli-compressed files.
 * answer_asset_request() turns the path into a key, tries a series of fallback keys, decompresses
 * the entry found and adds a content type and, for pages, the security policy; a
 * DecompressedAssets passed along keeps decompressed contents between requests. TestTable supplies
 * the compressed entries and owns the bytes they refer to, so it has to outlive the use of its
 * table. Damaged entries are built by hand from bytes that are no Brotli stream.
 */
#include "config/asset_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "fakes/capture_sink.h"

namespace tovanta::config {
namespace {

constexpr std::string_view kCsp = "default-src 'self';";

// A table over files given as key -> content, compressed here the way the packer does it.
class TestTable {
 public:
  explicit TestTable(const std::map<std::string, std::string>& files) {
    std::vector<EmbeddedAsset> entries;
    for (const auto& [key, content] : files) {
      auto& stream = streams_.emplace_back(BrotliEncoderMaxCompressedSize(content.size()) + 16, 0);
      // In and out: Brotli reads the buffer's capacity from size and writes the compressed length
      // back. The stream is cut to that length before the entry is made, because the entry must
      // cover the compressed bytes alone.
      std::size_t size = stream.size();
      EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                                        reinterpret_cast<const std::uint8_t*>(content.data()), &size, stream.data()));
      stream.resize(size);
      entries.push_back({keys_.emplace_back(key), stream, content.size()});
    }
    table = EmbeddedAssetTable(entries);
  }
  EmbeddedAssetTable table;

 private:
  // Deques, because the entries refer to these strings and buffers: growing a deque at the end
  // leaves its elements where they are, while a growing vector would move them.
  std::deque<std::string> keys_;
  std::deque<std::vector<unsigned char>> streams_;
};

// The PNG content carries an explicit length of 6, since a plain literal would end at its zero
// byte.
const std::map<std::string, std::string> kFiles = {
    {"/index.html", "main page"},
    {"/studentOverlay.html", "overlay page"},
    {"/src/orvel/ui/timer.html", "timer page"},
    {"/docs/index.html", "docs page"},
    {"/assets/main.js", "console.log(1)"},
    {"/assets/icon/Rectangle 23.svg", "<svg/>"},
    {"/assets/logo.png", std::string("\x89PNG\0\1", 6)},
    {"/empty.txt", ""},
};

TEST(AssetTable, GetDecompressesOrGivesNothing) {
  TestTable t(kFiles);
  EXPECT_EQ(t.table.get("/assets/logo.png"), std::string("\x89PNG\0\1", 6));
  EXPECT_EQ(t.table.get("/empty.txt"), "");
  EXPECT_EQ(t.table.get("/missing.html"), std::nullopt);
  EXPECT_EQ(t.table.get("index.html"), std::nullopt);  // keys carry their leading "/"
  EXPECT_EQ(t.table.entries().size(), kFiles.size());
}

TEST(AssetTable, RequestFallbacks) {
  TestTable t(kFiles);
  // Query and fragment are dropped and escapes decoded before the lookup. Then come the key
  // itself, the key with .html, the key with /index.html and last /index.html: "/docs" misses,
  // "/docs.html" misses, "/docs/index.html" hits. A lone % is no valid escape, so
  // "/assets/main.js%" does not find main.js and ends at the main page.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/studentOverlay.html", "/studentOverlay.html"},
      {"/src/orvel/ui/timer", "/src/orvel/ui/timer.html"},
      {"/src/orvel/ui/timer.html?lang=ko#top", "/src/orvel/ui/timer.html"},
      {"/src/orvel/ui/timer?x=1", "/src/orvel/ui/timer.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/index.html"},  // "docs/" + "/index.html" is no key
      {"/no/such/page", "/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/assets/icon/Rectangle%2023.svg", "/assets/icon/Rectangle 23.svg"},
      {"/assets/main.js%", "/index.html"},
  };
  for (const auto& [path, key] : cases) {
    const auto response = answer_asset_request(t.table, path, kCsp);
    ASSERT_TRUE(response) << path << ": " << response.error();
    EXPECT_EQ(response->key, key) << path;
  }
}

TEST(AssetTable, FallbackStepsAreLoggedAndAnEmptyTableFails) {
  fakes::ScopedCapture capture;
  TestTable t(kFiles);
  ASSERT_TRUE(answer_asset_request(t.table, "/nothing", kCsp));
  EXPECT_TRUE(capture.sink().contains("asset /nothing not found; trying /nothing.html"));
  EXPECT_TRUE(capture.sink().contains("asset /nothing/index.html not found; trying /index.html"));

  // With no /index.html to end at, the chain fails, and the error names the path without its
  // leading slash.
  const auto missing = answer_asset_request(EmbeddedAssetTable{}, "/nothing", kCsp);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "asset not found: nothing");
}

// A page would reach an <img> or <video> as text/html: missing media fail instead, while pages keep falling back.
TEST(AssetTable, MissingMediaAreNotAnsweredWithThePage) {
  TestTable t(kFiles);
  // The last path shows that the query is gone before the extension is judged. Scripts are not
  // treated this way: the fallback test answers a missing .js with the main page.
  for (std::string_view path : {"/assets/logo/logo.png", "/assets/icon/24-none.svg", "/assets/intro.mp4",
                                "/assets/font/Missing.woff2", "/assets/photo.jpg?v=2"}) {
    const auto response = answer_asset_request(t.table, path, kCsp);
    ASSERT_FALSE(response) << path;
    EXPECT_TRUE(response.error().starts_with("asset not found: assets/")) << response.error();
  }
  EXPECT_EQ(answer_asset_request(t.table, "/assets/logo.png", kCsp)->key, "/assets/logo.png");
  EXPECT_EQ(answer_asset_request(t.table, "/no/such/page", kCsp)->key, "/index.html");
}

TEST(AssetTable, ContentTypesAndPolicyOnPagesOnly) {
  TestTable t(kFiles);
  // The type follows the key that was found, not the path asked for: "/src/orvel/ui/timer" has no
  // extension, yet is text/html and so carries the policy.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"/", "text/html", true},
      {"/src/orvel/ui/timer", "text/html", true},
      {"/assets/main.js", "text/javascript", false},
      {"/assets/icon/Rectangle%2023.svg", "image/svg+xml", false},
      {"/assets/logo.png", "image/png", false},
      {"/empty.txt", "text/plain", false},
  };
  for (const auto& [path, type, page] : cases) {
    const auto response = answer_asset_request(t.table, path, kCsp);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->content_type, type) << path;
    EXPECT_EQ(response->content_security_policy, page ? std::optional<std::string>(kCsp) : std::nullopt) << path;
  }
  EXPECT_EQ(answer_asset_request(t.table, "/assets/main.js", kCsp)->body, "console.log(1)");

  // An unlisted extension gives the generic binary type. In "/a.d/b" the dot belongs to the
  // folder, so the file counts as having none.
  for (auto [key, type] : std::vector<std::pair<std::string_view, std::string_view>>{
           {"/a.html", "text/html"},
           {"/a.js", "text/javascript"},
           {"/a.svg", "image/svg+xml"},
           {"/a.png", "image/png"},
           {"/a.jpg", "image/jpeg"},
           {"/a.gif", "image/gif"},
           {"/a.mp4", "video/mp4"},
           {"/a.css", "text/css"},
           {"/a.woff", "font/woff"},
           {"/a.woff2", "font/woff2"},
           {"/a.bin", "application/octet-stream"},
           {"/a.d/b", "application/octet-stream"},
       }) {
    EXPECT_EQ(content_type_for(key), type) << key;
  }
}

TEST(AssetTable, DamagedStreamsAreErrors) {
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  const EmbeddedAsset entries[] = {{"/index.html", garbage, 10}};
  const EmbeddedAssetTable table(entries);
  const auto response = answer_asset_request(table, "/", kCsp);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "failed to decompress asset /index.html");
  fakes::ScopedCapture capture;
  // get() has no room for an error text, so damage looks the same as a missing file here.
  EXPECT_EQ(table.get("/index.html"), std::nullopt);

  // A stream that holds more (or less) than the recorded size is damaged too.
  TestTable t(std::map<std::string, std::string>{{"/a.txt", "four"}});
  // A copy, so that the wrong sizes stay out of the table. The stream decompresses to four bytes:
  // 3 is too small, 5 too large, and 4 shows that the stream itself was sound.
  auto entry = *t.table.find("/a.txt");
  entry.size = 3;
  EXPECT_FALSE(decompress(entry));
  entry.size = 5;
  EXPECT_FALSE(decompress(entry));
  entry.size = 4;
  EXPECT_EQ(decompress(entry), "four");
}

// Kept answers are the same as fresh ones, fallbacks and policy included; a warm-up keeps exactly what it selects,
// and a damaged entry is never kept.
TEST(AssetTable, KeptAnswersMatchFreshOnesAndDamageIsNotKept) {
  TestTable t(kFiles);
  DecompressedAssets kept;
  kept.warm(t.table, [](std::string_view key) { return key.ends_with(".html"); });
  EXPECT_TRUE(kept.holds("/index.html"));
  EXPECT_TRUE(kept.holds("/src/orvel/ui/timer.html"));
  EXPECT_FALSE(kept.holds("/assets/main.js"));
  for (std::string_view path : {"/", "/src/orvel/ui/timer", "/assets/main.js", "/no/such/page", "/empty.txt"}) {
    // Two rounds, because the first answer for a path not warmed up fills the store and the second
    // is served from it; both have to equal the answer made without a store.
    for (int round = 0; round < 2; ++round) {
      const auto fresh = answer_asset_request(t.table, path, kCsp);
      const auto answered = answer_asset_request(t.table, path, kCsp, &kept);
      ASSERT_TRUE(fresh && answered) << path;
      EXPECT_EQ(answered->key, fresh->key) << path;
      EXPECT_EQ(answered->body, fresh->body) << path;
      EXPECT_EQ(answered->content_type, fresh->content_type) << path;
      EXPECT_EQ(answered->content_security_policy, fresh->content_security_policy) << path;
    }
  }
  EXPECT_TRUE(kept.holds("/assets/main.js"));  // kept by its first answer

  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  const EmbeddedAsset entries[] = {{"/index.html", garbage, 10}};
  const EmbeddedAssetTable damaged(entries);
  DecompressedAssets none;
  fakes::ScopedCapture capture;
  // The warm-up selects the damaged entry but keeps nothing for it, so the request after it still
  // reports the error instead of an empty page.
  none.warm(damaged, [](std::string_view) { return true; });
  const auto response = answer_asset_request(damaged, "/", kCsp, &none);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "failed to decompress asset /index.html");
  EXPECT_FALSE(none.holds("/index.html"));
}

}  // namespace
}  // namespace tovanta::config
