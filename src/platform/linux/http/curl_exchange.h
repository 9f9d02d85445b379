#pragma once
// The one libcurl exchange under both HTTP interfaces (the telemetry client and the transport of the web interface's
// posts): one redirect loop, one origin rule for credentials and one cap on response bodies. Linux only; blocking;
// callable from any thread, concurrently (each call has its own easy handle and connections).

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovanta::platform::curl {

struct Header {
  std::string name;
  std::string value;
  // Sent only while the request stays on the origin where it began, like Authorization, Proxy-Authorization and
  // Cookie (which are recognised by name).
  bool sensitive = false;
};

struct Request {
  std::string method = "GET";  // sent as it stands
  std::string url;
  std::vector<Header> headers{};  // sent as given; Host and Content-Length are added by libcurl
  std::string body{};
  std::chrono::milliseconds timeout{30'000};
  // head_then_body: the timeout bounds the wait for each response head and, afresh, the reading of its body.
  // whole_exchange: it bounds everything from connecting until the last body has been read.
  enum class TimeoutScope { head_then_body, whole_exchange } timeout_scope = TimeoutScope::whole_exchange;
  // Off: a 3xx answer is returned as it is. On: at most `max_redirects`; the next one fails the exchange.
  bool follow_redirects = false;
  unsigned max_redirects = 10;
  // Counted while receiving, after any content decoding; one byte more fails the exchange.
  std::size_t max_body_bytes = 1024 * 1024;
  bool http1_only = false;
  bool accept_compressed = false;  // offer every content coding libcurl decodes, and decode the answer
};

struct Response {
  long status = 0;
  std::string url;  // where the last request went (normalised: "http://host" becomes "http://host/")
  std::vector<std::pair<std::string, std::string>> headers;  // of the last response, in order, names as sent
  std::string body;
};

struct Error {
  enum class Stage {
    client,  // libcurl could not be set up
    send,    // invalid URL, connection, sending, response head, redirects, time-out before the head
    body,    // reading the body of the final response
  } stage;
  std::string message;
  // At the body stage: the status and headers of the response whose body failed.
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers{};
};

struct ParsedUrl {
  std::string text;    // normalised
  std::string scheme;  // lower case
  std::string origin;  // scheme, host and port
};

// Any scheme parses, so that a redirect to another scheme can be refused with the caller's own text.
std::expected<ParsedUrl, std::string> parse_url(std::string_view text);
bool is_redirect(long status);
// Authorization, Proxy-Authorization, Cookie and headers the caller marked: never carried to another origin.
bool is_credential(const Header& header);
// The next hop's method, body and headers after a `status` redirect from `from` to `to`: 303 (and 301 or 302 after
// a POST) continue as GET without a body; credentials stay behind once the request leaves its origin.
void follow_redirect(long status, const ParsedUrl& from, const ParsedUrl& to, std::string& method, std::string& body,
                     std::vector<Header>& headers);

// ASCII lower-casing of header names, schemes and hosts; other bytes stay as they are.
std::string ascii_lower(std::string_view text);

// libcurl's process-wide set-up, done once; its error text when that failed.
std::optional<std::string> global_init_error();

std::expected<Response, Error> exchange(const Request& request);

}  // namespace tovanta::platform::curl
