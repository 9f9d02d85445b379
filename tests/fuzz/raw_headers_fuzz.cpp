// The x-hv- header values of the raw-body commands as a page could send them: the lines of the input are the
// values of three headers, and the whole input is one more value for the percent decoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text.h"
#include "file_transfer/percent_decode.h"
#include "ipc/raw_headers.h"

using namespace tovanta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto decoded = file_transfer::percent_decode_header_value(input)) {
    if (!text::is_valid_utf8(*decoded)) __builtin_trap();
  }

  ipc::Headers headers;
  const char* names[] = {"x-hv-peer-id", "X-HV-Generation", "x-hv-lane"};
  std::size_t start = 0;
  for (const char* name : names) {
    const auto end = input.find('\n', start);
    headers.emplace_back(name, std::string(input.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (auto peer = ipc::header_percent_decoded(headers, "x-hv-peer-id")) {
    if (!text::is_valid_utf8(*peer)) __builtin_trap();
  }
  (void)ipc::header_decimal_u64(headers, "x-hv-generation");
  if (auto lane = ipc::header_text(headers, "x-hv-lane")) {
    if (!ipc::is_visible_header_value(*lane)) __builtin_trap();
  }
  return 0;
}
