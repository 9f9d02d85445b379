#pragma once
// The multipart/form-data body of an HTTP post, assembled byte for byte by us: every file part first, then every
// text part, then the closing boundary.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tovanta::network {

struct HttpMultipartTextPart {
  std::string name;
  std::string value;
};

struct HttpMultipartFilePart {
  std::string name;
  std::string filename;
  std::string mime_type;  // empty: application/octet-stream
  std::string body_base64;
};

inline constexpr std::size_t kMaxMultipartFileBytes = 5'242'880;

// "----HalvornForm" and two random 64-bit numbers in 16 lower-case hexadecimal digits each; new on every call.
std::string make_multipart_boundary();

using NamedLength = std::pair<std::string, std::uint64_t>;

struct MultipartBody {
  std::string bytes;
  std::vector<NamedLength> file_part_lens;  // name and decoded length of each file part, in order
  std::uint64_t decoded_file_len = 0;       // the sum of those lengths
};

// Checks and appends the parts in the documented order; the first failure is the command's error text.
Result<MultipartBody> build_multipart_body(std::string_view boundary, const std::vector<HttpMultipartFilePart>& files,
                                           const std::vector<HttpMultipartTextPart>& texts);

}  // namespace tovanta::network
