#pragma once
// The embedded asset table: every file of the built web interface as one Brotli stream, keyed by its path with a
// leading "/" ("/index.html", "/assets/timer-x1.js"), and the asset protocol that answers page requests from it.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovanta::config {

struct EmbeddedAsset {
  std::string_view key;
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // of the decompressed file
};

class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable() = default;
  // The entries' keys and bytes must outlive the table (they are constant data in the executable).
  explicit EmbeddedAssetTable(std::span<const EmbeddedAsset> entries);

  const EmbeddedAsset* find(std::string_view key) const;
  // The decompressed bytes of one entry; nothing when the key is absent or its stream is damaged.
  std::optional<std::string> get(std::string_view key) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }

 private:
  std::vector<EmbeddedAsset> entries_;  // sorted by key
};

// Decompresses one entry; fails with "failed to decompress asset <key>" when the stream is damaged or its length
// differs from the recorded size.
Result<std::string> decompress(const EmbeddedAsset& asset);

// The content type of a key by its extension; "application/octet-stream" for unknown ones.
std::string_view content_type_for(std::string_view key);

struct AssetResponse {
  std::string key;  // the entry that answered
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // pages only
};

// Decompressed entries kept for the next request of the same key: a page's modules are asked for by every window
// that loads them, and each decompression of a large module holds the thread that answers. Thread-safe.
class DecompressedAssets {
 public:
  // The entry's bytes, decompressed once.
  Result<std::shared_ptr<const std::string>> get(const EmbeddedAsset& asset);
  // Decompresses every entry `wanted` selects that is not kept yet (on a thread of the caller's choosing).
  void warm(const EmbeddedAssetTable& table, const std::function<bool(std::string_view key)>& wanted);
  bool holds(std::string_view key) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string_view, std::shared_ptr<const std::string>, std::less<>> kept_;
};

// Answers a request path ("/src/orvel/ui/timer?x=1") from the table: the query and fragment are dropped and
// percent escapes decoded; "/" means "index.html"; a missing path falls back to the path with ".html", then with
// "/index.html", then to "/index.html"; a missing picture, video or font (by its extension) has no fallback and
// fails. Pages (".html") carry `csp` as their Content-Security-Policy.
// With `kept`, bodies are decompressed once and kept there.
Result<AssetResponse> answer_asset_request(const EmbeddedAssetTable& table, std::string_view request_path,
                                           std::string_view csp, DecompressedAssets* kept = nullptr);

}  // namespace tovanta::config
