#pragma once
// HTTP requests sent on the web interface's behalf: a raw body with any method, or a multipart/form-data POST
// assembled here. Each call builds its own client; nothing is shared between calls.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "network_shared/http_rules.h"
#include "network_shared/multipart_body.h"
#include "platform/http_transport.h"

namespace tovanta::network {

struct HttpPostResponse {
  std::uint16_t status = 0;
  std::string status_text;
  std::string url;
  std::vector<HeaderPair> headers;
  std::string body;
  std::uint64_t decoded_body_len = 0;
  std::vector<std::string> text_part_names;
  std::vector<NamedLength> text_part_value_lens;
  std::vector<NamedLength> file_part_lens;
  std::string sent_content_type;
  std::uint64_t sent_body_len = 0;
};

// Every key, in the reply's declared order.
OrderedJson to_ordered_json(const HttpPostResponse& response);

// The whole raw post, blocking: checks, Base64 body, headers, exchange, response.
Result<HttpPostResponse> http_post_raw_blocking(const platform::HttpTransport& transport, std::string_view method,
                                                std::string_view url, const std::vector<HeaderPair>& headers,
                                                std::string_view body_base64);

// A multipart post ready to send: the request and the reply's facts about what was sent.
struct PreparedMultipart {
  platform::HttpTransportRequest request;
  HttpPostResponse sent;
};

// Checks the URL and the parts, assembles the body and the headers, and logs what will be sent.
Result<PreparedMultipart> prepare_http_post_multipart(std::string_view url, const std::vector<HeaderPair>& headers,
                                                      const std::vector<HttpMultipartTextPart>& texts,
                                                      const std::vector<HttpMultipartFilePart>& files);

// The reply of a multipart post from the transport's outcome.
Result<HttpPostResponse> finish_http_post_multipart(
    PreparedMultipart prepared, std::expected<platform::HttpTransportResponse, platform::HttpTransportError> outcome);

}  // namespace tovanta::network
