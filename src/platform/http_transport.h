#pragma once
// One HTTP request with its redirects, blocking the calling thread until the whole response body is in memory.
// Each call stands alone: its own connection(s), nothing shared with other calls.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tovanta::platform {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpTransportRequest {
  std::string method;        // sent as it stands (a token; case matters)
  std::string url;           // absolute http:// or https:// URL
  HttpHeaderList headers{};  // sent as given; the transport adds Host and Content-Length itself
  std::string body{};        // bytes
  std::chrono::milliseconds timeout{60'000};
  // head_then_body: the timeout bounds the wait for the response head and, afresh, the reading of the body.
  // whole_exchange: it bounds everything from connecting until the body has been read.
  enum class TimeoutScope { head_then_body, whole_exchange } timeout_scope = TimeoutScope::head_then_body;
  // Redirects followed at most; the next one fails the request. Only to http:// and https:// URLs; a 303 (and a
  // 301 or 302 answering a POST) continues as a GET without a body; once a redirect leaves the origin,
  // Authorization, Proxy-Authorization and Cookie stay behind.
  unsigned max_redirects = 10;
  // The response body, counted while it arrives; one byte more fails at the body stage with "response body exceeds
  // N bytes".
  std::size_t max_body_bytes = 64 * 1024 * 1024;
};

struct HttpTransportResponse {
  std::uint16_t status = 0;
  std::string final_url;   // after redirects
  HttpHeaderList headers;  // of the final response, in order; names lower case, values as the raw bytes
  std::string body;        // bytes
};

struct HttpTransportError {
  enum class Stage {
    client,  // the client could not be set up
    send,    // invalid URL, connection, sending, response head, redirects, time-out before the head
    body,    // reading the body of the final response
  } stage;
  std::string message;
  // At the body stage: the final response's status and headers (as in HttpTransportResponse), read before the
  // body failed. Empty otherwise.
  std::uint16_t status = 0;
  HttpHeaderList headers{};
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  // Blocking; callable from any thread, concurrently. A header name or value holding CR, LF or NUL fails the
  // request at the send stage before anything is sent.
  virtual std::expected<HttpTransportResponse, HttpTransportError> exchange(
      const HttpTransportRequest& request) const = 0;
};

}  // namespace tovanta::platform
