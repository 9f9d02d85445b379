// Redirects are followed here, hop by hop on one easy handle (its connections are reused within the call), rather
// than by libcurl, so that the method, body and credential rules of each hop are ours and the same on every
// platform. Time-outs run on our own deadline through the progress callback, so that a stalled head and a stalled
// body can be told apart.

#include "platform/linux/http/curl_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tovanta::platform::curl {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Stage = Error::Stage;

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;
using HeaderSlist = std::unique_ptr<curl_slist, CurlDeleter>;

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// State of one hop, shared with the libcurl callbacks.
struct Hop {
  Request::TimeoutScope scope = Request::TimeoutScope::whole_exchange;
  std::chrono::milliseconds timeout{};
  SteadyClock::time_point deadline;
  std::size_t max_body_bytes = 0;
  bool head_complete = false;  // a final (non-1xx) response head has been read
  bool timed_out = false;
  bool body_too_large = false;
  long status_of_head = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {  // a new response head (after a 1xx answer)
    hop.headers.clear();
    const auto blank = line.find(' ');
    hop.status_of_head =
        blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    return size * count;
  }
  if (line.empty()) {
    if (hop.status_of_head >= 200) {
      hop.head_complete = true;
      if (hop.scope == Request::TimeoutScope::head_then_body) hop.deadline = SteadyClock::now() + hop.timeout;
    }
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  hop.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

// libcurl hands over the body as it arrives, already decoded when a content coding was accepted, so the cap counts
// inflated bytes and a small compressed answer cannot grow past it in memory.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  if (length > hop.max_body_bytes - hop.body.size()) {
    hop.body_too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  hop.body.append(data, length);
  return length;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& hop = *static_cast<Hop*>(user);
  if (SteadyClock::now() < hop.deadline) return 0;
  hop.timed_out = true;
  return 1;
}

bool has_header(const std::vector<Header>& headers, std::string_view lowered_name) {
  return std::ranges::any_of(headers, [&](const Header& header) { return ascii_lower(header.name) == lowered_name; });
}

HeaderSlist header_list(const std::vector<Header>& headers, bool sends_body) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list, line.c_str())) list = grown;
  };
  for (const auto& header : headers) {
    // "Name:" would remove the header; "Name;" is libcurl's way of sending an empty value.
    append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  }
  // No 100-continue round trip, and no made-up form content type for a body sent without one.
  if (!has_header(headers, "expect")) append("Expect:");
  if (sends_body && !has_header(headers, "content-type")) append("Content-Type:");
  return HeaderSlist(list);
}

void set_hop_options(CURL* easy, const Request& request, const ParsedUrl& url, const std::string& method,
                     const std::string& body, bool sends_body, curl_slist* headers, Hop& hop, char* error_text) {
  curl_easy_reset(easy);  // keeps the connection cache of the handle
  curl_easy_setopt(easy, CURLOPT_URL, url.text.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.http1_only) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  if (request.accept_compressed) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
  if (hop.scope == Request::TimeoutScope::whole_exchange) {
    // libcurl's own timer ends the wait on time; the progress callback alone runs about once a second when idle.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(hop.deadline - SteadyClock::now());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count())));
  }
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (!sends_body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
}

}  // namespace

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
  UrlHandle url(curl_url());
  if (!url) return std::unexpected("out of memory");
  const std::string owned(text);
  // Any scheme parses here, so that a redirect to another scheme is refused with our own text.
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK)
    return std::unexpected(std::string("invalid URL: ") + curl_url_strerror(code));
  auto normalised = url_part(url.get(), CURLUPART_URL);
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!normalised || !scheme || !host) return std::unexpected("invalid URL: " + owned);
  ParsedUrl parsed{*normalised, ascii_lower(*scheme), ""};
  parsed.origin = parsed.scheme + "://" + ascii_lower(*host) + ":" + port.value_or("");
  return parsed;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_credential(const Header& header) {
  const std::string name = ascii_lower(header.name);
  return header.sensitive || name == "authorization" || name == "proxy-authorization" || name == "cookie";
}

void follow_redirect(long status, const ParsedUrl& from, const ParsedUrl& to, std::string& method, std::string& body,
                     std::vector<Header>& headers) {
  // 303 (but for GET and HEAD), and 301 or 302 after a POST, continue as GET without a body, as browsers do.
  const bool to_get =
      (status == 303 && method != "GET" && method != "HEAD") || ((status == 301 || status == 302) && method == "POST");
  if (to_get) {
    method = "GET";
    body.clear();
    std::erase_if(headers, [](const Header& header) {
      const std::string name = ascii_lower(header.name);
      return name == "content-type" || name == "content-length" || name == "content-encoding" ||
             name == "content-language" || name == "content-location";
    });
  }
  // Once a redirect has left the origin, credentials stay behind for the rest of the exchange, even if a later
  // redirect comes back.
  if (to.origin != from.origin) std::erase_if(headers, is_credential);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return out;
}

std::optional<std::string> global_init_error() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code == CURLE_OK) return std::nullopt;
  return std::string(curl_easy_strerror(code));
}

std::expected<Response, Error> exchange(const Request& request) {
  if (auto failed = global_init_error()) return std::unexpected(Error{Stage::client, *failed});
  EasyHandle curl(curl_easy_init());
  if (!curl) return std::unexpected(Error{Stage::client, "failed to initialise the HTTP client"});

  const auto started = SteadyClock::now();
  std::string method = request.method;
  std::string body = request.body;
  std::vector<Header> headers = request.headers;
  auto url = parse_url(request.url);
  if (!url) return std::unexpected(Error{Stage::send, url.error()});

  for (unsigned redirects = 0;; ++redirects) {
    Hop hop;
    hop.scope = request.timeout_scope;
    hop.timeout = request.timeout;
    hop.deadline = started + request.timeout;
    hop.max_body_bytes = request.max_body_bytes;
    const bool sends_body = !(method == "HEAD" || (method == "GET" && body.empty()));
    const HeaderSlist header_lines = header_list(headers, sends_body);
    std::array<char, CURL_ERROR_SIZE> error_text{};
    set_hop_options(curl.get(), request, *url, method, body, sends_body, header_lines.get(), hop, error_text.data());

    const CURLcode code = curl_easy_perform(curl.get());
    if (code == CURLE_OPERATION_TIMEDOUT) hop.timed_out = true;
    if (code != CURLE_OK) {
      std::string message = hop.body_too_large
                                ? "response body exceeds " + std::to_string(request.max_body_bytes) + " bytes"
                            : hop.timed_out      ? std::string("operation timed out")
                            : error_text[0] != 0 ? std::string(error_text.data())
                                                 : std::string(curl_easy_strerror(code));
      // Only the body of an answer that is the final one is a body failure; a redirect's body is part of sending.
      const bool final_answer = !(request.follow_redirects && is_redirect(hop.status_of_head));
      if (!hop.head_complete || !final_answer) return std::unexpected(Error{Stage::send, std::move(message)});
      return std::unexpected(Error{Stage::body, std::move(message), hop.status_of_head, std::move(hop.headers)});
    }
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    const char* location = nullptr;
    curl_easy_getinfo(curl.get(), CURLINFO_REDIRECT_URL, &location);

    const bool has_location =
        std::ranges::any_of(hop.headers, [](const auto& header) { return ascii_lower(header.first) == "location"; });
    if (!request.follow_redirects || !is_redirect(status) || !has_location) {
      return Response{status, url->text, std::move(hop.headers), std::move(hop.body)};
    }
    if (redirects == request.max_redirects) {
      return std::unexpected(
          Error{Stage::send, "too many redirects (more than " + std::to_string(request.max_redirects) + ")"});
    }
    if (location == nullptr) return std::unexpected(Error{Stage::send, "invalid redirect location"});
    auto next = parse_url(location);
    if (!next) return std::unexpected(Error{Stage::send, "redirect: " + next.error()});
    if (next->scheme != "http" && next->scheme != "https") {
      return std::unexpected(Error{Stage::send, "redirect to a URL that is not http or https: " + next->text});
    }

    follow_redirect(status, *url, *next, method, body, headers);
    url = std::move(next);
  }
}

}  // namespace tovanta::platform::curl
