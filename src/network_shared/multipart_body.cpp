/*
 * Serialises checked parts into one in-memory byte string, decoding each file's base64 on the way
 * and recording the decoded lengths beside it. A failed check returns at once and drops the partly
 * built body, so the caller gets a complete body or an error. The boundary goes in verbatim, and
 * the request's Content-Type header has to name the same string.
 */
#include "network_shared/multipart_body.h"

#include <fmt/format.h>

#include <random>

#include "core/base64.h"
#include "network_shared/http_rules.h"

namespace tovanta::network {
namespace {

// Header values are written out raw, so a CR or LF in one would end its line and start another
// header.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}  // namespace

std::string make_multipart_boundary() {
  // One generator per thread, seeded on that thread's first call, so concurrent callers need no
  // lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  const std::uint64_t first = generator();
  const std::uint64_t second = generator();
  return fmt::format("----HalvornForm{:016x}{:016x}", first, second);
}

Result<MultipartBody> build_multipart_body(std::string_view boundary, const std::vector<HttpMultipartFilePart>& files,
                                           const std::vector<HttpMultipartTextPart>& texts) {
  MultipartBody body;
  for (const auto& file : files) {
    if (auto checked = check_multipart_token(file.name, "file name"); !checked) return fail(checked.error());
    if (auto checked = check_multipart_token(file.filename, "filename"); !checked) return fail(checked.error());
    if (has_line_break(file.mime_type)) return fail("http_post_multipart: bad mime type");
    auto bytes = base64_decode(file.body_base64);
    if (!bytes) return fail("http_post_multipart: invalid base64: " + bytes.error());
    // The limit applies to each file's decoded bytes, not to its base64 text: 5,242,880 bytes pass
    // and one more fails.
    if (bytes->size() > kMaxMultipartFileBytes) {
      return fail(fmt::format("http_post_multipart: file {} exceeds {} bytes", file.name, kMaxMultipartFileBytes));
    }
    body.file_part_lens.emplace_back(file.name, bytes->size());
    body.decoded_file_len += bytes->size();
    body.bytes += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\n", boundary,
                              file.name, file.filename);
    body.bytes += fmt::format("Content-Type: {}\r\n\r\n",
                              file.mime_type.empty() ? std::string_view("application/octet-stream") : file.mime_type);
    body.bytes += *bytes;
    // This CRLF belongs to the delimiter that follows, not to the file, so decoded_file_len leaves
    // it out.
    body.bytes += "\r\n";
  }
  for (const auto& text : texts) {
    if (auto checked = check_multipart_token(text.name, "text name"); !checked) return fail(checked.error());
    if (has_line_break(text.value)) return fail("http_post_multipart: text value contains newline");
    body.bytes += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary, text.name,
                              text.value);
  }
  body.bytes += fmt::format("--{}--\r\n", boundary);
  return body;
}

}  // namespace tovanta::network
