/*
 * Answers page requests from Brotli streams held in memory. A request path is cleaned and decoded,
 * tried against the sorted table through a short list of fallbacks, then decompressed and labelled
 * with a content type, plus the security policy for pages. DecompressedAssets can stand between
 * look-up and decompression to keep finished bodies; its mutex guards only the map, not the
 * decompression. Damaged streams come back as errors, and are logged where the caller gets no
 * error to inspect.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/log.h"

namespace tovanta::config {

namespace {

constexpr std::string_view kAssetTableTarget = "Tovanta::config::assets";

// Returns -1 for a character that is no hex digit, which percent_decode takes as "no escape here".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Keys hold names such as "Rectangle 23.svg", which reach us as "Rectangle%2023.svg". A "%" that starts no valid
// escape stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%" or "%2" at the very end is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // "%20" gives 2 * 16 + 0 = 32, a space. The result is not scanned again, so "%2541" ends
        // as "%41".
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// The extension includes its dot. Looking only behind the last slash keeps a dotted folder from
// counting: "/v1.2/readme" has none.
std::string_view extension_of(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

bool is_media_type(std::string_view type) {
  return type.starts_with("image/") || type.starts_with("video/") || type.starts_with("audio/") ||
         type.starts_with("font/");
}

}  // namespace

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const EmbeddedAsset> entries)
    : entries_(entries.begin(), entries.end()) {
  // find searches by halving and relies on this order. Keys should be unique: of two equal ones,
  // either may end up first and be the one found.
  std::ranges::sort(entries_, {}, &EmbeddedAsset::key);
}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
  // lower_bound yields the first key not less than the wanted one, which may be a different key or
  // the end; hence both checks.
  auto it = std::ranges::lower_bound(entries_, key, {}, &EmbeddedAsset::key);
  return it != entries_.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
  const auto* asset = find(key);
  if (!asset) return std::nullopt;
  auto bytes = decompress(*asset);
  if (!bytes) {
    log::error(kAssetTableTarget, "{}", bytes.error());
    return std::nullopt;
  }
  return std::move(*bytes);
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  // One spare byte in the output tells a stream that is longer than recorded from one that fits exactly.
  out.push_back('\0');
  // Goes in as the room in the buffer and comes back as the bytes written. For a recorded size of
  // 100 the room is 101: a stream of 101 bytes decodes but fails the comparison, and a longer one
  // runs out of room.
  std::size_t capacity = out.size();
  const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &capacity,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || capacity != decoded) {
    return fail("failed to decompress asset " + std::string(asset.key));
  }
  out.resize(decoded);
  return out;
}

std::string_view content_type_for(std::string_view key) {
  // The array length must equal the number of rows. A surplus row would have an empty suffix,
  // which matches keys without an extension and gives them an empty type. Suffixes are compared
  // case-sensitively.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".mp4", "video/mp4"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  const auto extension = extension_of(key);
  for (const auto& [suffix, type] : kTypes) {
    if (extension == suffix) return type;
  }
  return "application/octet-stream";
}

// Failures are not kept, so the next request tries again. The map holds views of the keys, whose
// text must therefore outlive this object.
Result<std::shared_ptr<const std::string>> DecompressedAssets::get(const EmbeddedAsset& asset) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = kept_.find(asset.key); it != kept_.end()) return it->second;
  }
  // Decompressed outside the lock: two first requests of one key both decompress, and the first kept wins.
  auto bytes = decompress(asset);
  if (!bytes) return fail(bytes.error());
  auto body = std::make_shared<const std::string>(std::move(*bytes));
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry alone, so a thread that lost the race drops its own copy
  // and both callers share one body.
  return kept_.try_emplace(asset.key, std::move(body)).first->second;
}

// A damaged entry is logged and the rest still get their turn. `wanted` is called without the lock
// held.
void DecompressedAssets::warm(const EmbeddedAssetTable& table,
                              const std::function<bool(std::string_view key)>& wanted) {
  for (const auto& asset : table.entries()) {
    if (!wanted(asset.key) || holds(asset.key)) continue;
    if (auto body = get(asset); !body) log::error(kAssetTableTarget, "{}", body.error());
  }
}

// Nothing removes entries, so true stays true; false may be outdated once the lock is released.
bool DecompressedAssets::holds(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return kept_.contains(key);
}

Result<AssetResponse> answer_asset_request(const EmbeddedAssetTable& table, std::string_view request_path,
                                           std::string_view csp, DecompressedAssets* kept) {
  // Cut before decoding, so that an escaped "?" or "#" ("%3F", "%23") stays part of the file name.
  const auto path_end = request_path.find_first_of("?#");
  std::string path = percent_decode(request_path.substr(0, path_end));
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // "/src/orvel/ui/timer?x=1" tries "/src/orvel/ui/timer", then "/src/orvel/ui/timer.html", then
  // "/src/orvel/ui/timer/index.html", and last the main page. The table's keys start with "/",
  // hence the slash put back here.
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              "/index.html"};
  // A missing picture, video or font stays missing: answered with the main page it would reach the element as
  // text/html, which shows as a broken picture and hides the missing file.
  const bool media = is_media_type(content_type_for(candidates[0]));
  const std::size_t tries = media ? 1 : candidates.size();
  const EmbeddedAsset* asset = nullptr;
  for (std::size_t i = 0; i < tries && !asset; ++i) {
    asset = table.find(candidates[i]);
    if (!asset && i + 1 < tries) {
      log::debug(kAssetTableTarget, "asset {} not found; trying {}", candidates[i], candidates[i + 1]);
    }
  }
  if (!asset) return fail("asset not found: " + path);

  std::string body;
  if (kept) {
    auto shared = kept->get(*asset);
    if (!shared) return fail(shared.error());
    // Copied, because the response owns its body while the kept one is shared with other requests.
    body = **shared;
  } else {
    auto bytes = decompress(*asset);
    if (!bytes) return fail(bytes.error());
    body = std::move(*bytes);
  }
  // Type and policy follow the entry that answered, not the path asked for: "/timer" served from
  // "/timer.html" is text/html and carries the policy.
  AssetResponse response{std::string(asset->key), std::string(content_type_for(asset->key)), std::move(body), {}};
  if (extension_of(asset->key) == ".html") response.content_security_policy = std::string(csp);
  return response;
}

}  // namespace tovanta::config
