#pragma once
// A blocking HTTP client. One request per call; safe to call from several threads at once (each call uses its own
// connection state). Blocks the calling thread: for dedicated threads and the blocking pool only.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tovanta::platform {

struct HttpHeader {
  std::string name;
  std::string value;
  // A secret (a bearer token, a cookie): never written to logs, traces or error texts.
  bool sensitive = false;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers{};
  std::string body{};
  // The whole exchange, connecting included.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Off: a 3xx answer is returned as it is. On: at most `max_redirects` are followed; once a redirect leaves the
  // origin (scheme, host and port), sensitive headers, Authorization, Proxy-Authorization and Cookie stay behind.
  bool follow_redirects = false;
  int max_redirects = 10;
  // The body of an answer, counted after any content decoding; one byte more fails the call. Telemetry reads no
  // more than a status and a few headers from its replies.
  std::size_t max_body_bytes = 1024 * 1024;
};

struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers{};  // in arrival order, names as sent; of the last response when redirected
  std::string body{};
  std::string effective_url{};  // where the last request went

  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const {
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    for (const auto& entry : headers) {
      if (std::ranges::equal(entry.name, name, {}, lower, lower)) return entry.value;
    }
    return std::nullopt;
  }
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // The answer of the server, whatever its status; fails when no whole answer came (an unusable URL, a refused or
  // broken connection, TLS failure, the time-out, a body over the cap: "response body exceeds N bytes"), with the
  // transport's error text.
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

}  // namespace tovanta::platform
