// The blocking HTTP client on the shared libcurl exchange.

#include "platform/linux/http/curl_http_client.h"

#include <algorithm>
#include <memory>
#include <string>

#include "platform/http_client.h"
#include "platform/linux/http/curl_exchange.h"

namespace tovanta::platform {

namespace {

// The class keeps no state: each send builds its own curl::Request, waits for curl::exchange and
// moves the parts of the answer into an HttpResponse.
class CurlHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    curl::Request exchange{.method = request.method, .url = request.url, .body = request.body};
    for (const auto& header : request.headers)
      exchange.headers.push_back({header.name, header.value, header.sensitive});
    exchange.timeout = request.timeout;
    exchange.timeout_scope = curl::Request::TimeoutScope::whole_exchange;
    exchange.follow_redirects = request.follow_redirects;
    // A negative limit becomes 0 before the cast; without the clamp, -1 would turn into 4294967295
    // redirects.
    exchange.max_redirects = static_cast<unsigned>(std::max(0, request.max_redirects));
    exchange.max_body_bytes = request.max_body_bytes;
    exchange.accept_compressed = true;

    auto received = curl::exchange(exchange);
    // The caller gets the message alone; the error's stage, status and headers are dropped here,
    // while CurlHttpTransport passes them on.
    if (!received) return fail(std::move(received.error().message));
    HttpResponse response;
    response.status = static_cast<int>(received->status);
    // Names keep the case they arrived in, and repeated headers stay separate entries.
    for (auto& [name, value] : received->headers) response.headers.push_back({std::move(name), std::move(value)});
    response.body = std::move(received->body);
    response.effective_url = std::move(received->url);
    return response;
  }
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client() {
  // A failed library start is reported at creation, before there is a client to send with.
  if (auto failed = curl::global_init_error()) return fail("HTTP client initialisation failed: " + *failed);
  return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>());
}

}  // namespace tovanta::platform
