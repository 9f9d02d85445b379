// The HTTP transport of the web interface's posts on the shared libcurl exchange.

#include "platform/linux/http/curl_http_transport.h"

#include <memory>
#include <string_view>

#include "platform/http_transport.h"
#include "platform/linux/http/curl_exchange.h"

namespace tovanta::platform {
namespace {

// Translates the exchange's failure stage into the interface's own enum, so callers of
// HttpTransport need not know the curl types.
HttpTransportError::Stage stage_of(curl::Error::Stage stage) {
  switch (stage) {
    case curl::Error::Stage::client:
      return HttpTransportError::Stage::client;
    case curl::Error::Stage::send:
      return HttpTransportError::Stage::send;
    case curl::Error::Stage::body:
      return HttpTransportError::Stage::body;
  }
  // Reached for a value outside the enumerators above, which then counts as a send failure.
  return HttpTransportError::Stage::send;
}

// CR and LF would end the header line early and let the rest pass as further headers; NUL cuts it.
bool unsafe_in_header(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

class CurlHttpTransport final : public HttpTransport {
 public:
  std::expected<HttpTransportResponse, HttpTransportError> exchange(
      const HttpTransportRequest& request) const override {
    // The headers are checked before the request is built, so one bad name or value refuses the
    // whole request and nothing is sent. A value such as "a\r\nb" ends here with stage send.
    for (const auto& [name, value] : request.headers) {
      if (unsafe_in_header(name) || unsafe_in_header(value)) {
        return std::unexpected(HttpTransportError{HttpTransportError::Stage::send,
                                                  "invalid header: a name or value contains CR, LF or NUL"});
      }
    }
    curl::Request exchange{.method = request.method, .url = request.url, .body = request.body};
    // Just the name and value are filled in; the sensitive flag that CurlHttpClient passes along
    // keeps its default.
    for (const auto& [name, value] : request.headers) exchange.headers.push_back({name, value});
    exchange.timeout = request.timeout;
    // A scope other than head_then_body is treated as whole_exchange.
    exchange.timeout_scope = request.timeout_scope == HttpTransportRequest::TimeoutScope::head_then_body
                                 ? curl::Request::TimeoutScope::head_then_body
                                 : curl::Request::TimeoutScope::whole_exchange;
    exchange.follow_redirects = true;
    exchange.max_redirects = request.max_redirects;
    exchange.max_body_bytes = request.max_body_bytes;
    // Keeps the HTTP/1.1 promise that the header makes for make_http_transport.
    exchange.http1_only = true;

    auto received = curl::exchange(exchange);
    if (!received) {
      auto& error = received.error();
      HttpTransportError failed{stage_of(error.stage), std::move(error.message)};
      // A failure also carries the status and headers stored in the error, so a caller can still
      // look at an answer whose body failed.
      failed.status = static_cast<std::uint16_t>(error.status);
      // Names are lowercased just as on success, so "Content-Type" is found as "content-type" on
      // both paths.
      for (auto& [name, value] : error.headers) failed.headers.emplace_back(curl::ascii_lower(name), std::move(value));
      return std::unexpected(std::move(failed));
    }
    HttpTransportResponse response;
    response.status = static_cast<std::uint16_t>(received->status);
    response.final_url = std::move(received->url);
    for (auto& [name, value] : received->headers)
      response.headers.emplace_back(curl::ascii_lower(name), std::move(value));
    response.body = std::move(received->body);
    return response;
  }
};

}  // namespace

std::unique_ptr<HttpTransport> make_http_transport() { return std::make_unique<CurlHttpTransport>(); }

}  // namespace tovanta::platform
