// The HTTP transport on libcurl. Redirects are followed here, hop by hop on one easy handle (its connections are
// reused within the call), so that the method, body and credential rules of each hop are ours and the same on
// every platform.

#include "platform/linux/curl_http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/http_transport.h"

namespace tovanta::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Stage = HttpTransportError::Stage;

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return out;
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;
using HeaderSlist = std::unique_ptr<curl_slist, CurlDeleter>;

struct ParsedUrl {
  std::string text;    // normalised: "http://host" becomes "http://host/"
  std::string scheme;  // lower case
  std::string origin;  // scheme, host and port
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

std::expected<ParsedUrl, std::string> parse_url(const std::string& text) {
  UrlHandle url(curl_url());
  if (!url) return std::unexpected("out of memory");
  // Any scheme parses here, so that a redirect to another scheme is refused with our own text.
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK)
    return std::unexpected(std::string("invalid URL: ") + curl_url_strerror(code));
  auto normalised = url_part(url.get(), CURLUPART_URL);
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so an https URL without
  // a port and one with port 443 get the same origin and keep their credentials across a redirect.
  auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!normalised || !scheme || !host) return std::unexpected("invalid URL: " + text);
  ParsedUrl parsed{*normalised, ascii_lower(*scheme), ""};
  parsed.origin = parsed.scheme + "://" + ascii_lower(*host) + ":" + port.value_or("");
  return parsed;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one hop, shared with the libcurl callbacks.
struct Hop {
  HttpTransportRequest::TimeoutScope scope = HttpTransportRequest::TimeoutScope::head_then_body;
  std::chrono::milliseconds timeout{};
  SteadyClock::time_point deadline;
  bool head_complete = false;  // a final (non-1xx) response head has been read
  bool timed_out = false;
  long status_of_head = 0;
  HttpHeaderList headers;
  std::string body;
};

// Called by libcurl once per header line, line end included. A status line starts a new head and
// drops the headers collected so far, so a 100 answer before the final one leaves none behind; the
// empty line closes the head. Returning a count other than the size passed in would make libcurl
// abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {  // a new response head (after 1xx or a redirect)
    hop.headers.clear();
    const auto blank = line.find(' ');
    hop.status_of_head =
        blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
    return size * count;
  }
  if (line.empty()) {
    // 1xx heads are interim, so only a status from 200 up completes the head. From then on a
    // failure counts as one of the body stage, and under head_then_body the body gets a full
    // timeout of its own: with 60 s and a head after 50 s, reading may go on until 110 s.
    if (hop.status_of_head >= 200) {
      hop.head_complete = true;
      if (hop.scope == HttpTransportRequest::TimeoutScope::head_then_body)
        hop.deadline = SteadyClock::now() + hop.timeout;
    }
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  hop.headers.emplace_back(ascii_lower(line.substr(0, colon)), std::string(value));
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Hop*>(user)->body.append(data, size * count);
  return size * count;
}

// libcurl calls this regularly during a transfer, also while no data moves; a nonzero result
// aborts it. The flag lets exchange() report a time-out instead of libcurl's text about an
// aborting callback.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& hop = *static_cast<Hop*>(user);
  if (SteadyClock::now() < hop.deadline) return 0;
  hop.timed_out = true;
  return 1;
}

bool has_header(const HttpHeaderList& headers, std::string_view lowered_name) {
  return std::ranges::any_of(headers, [&](const auto& header) { return ascii_lower(header.first) == lowered_name; });
}

void remove_headers(HttpHeaderList& headers, std::initializer_list<std::string_view> lowered_names) {
  std::erase_if(headers, [&](const auto& header) {
    return std::ranges::find(lowered_names, ascii_lower(header.first)) != lowered_names.end();
  });
}

HeaderSlist header_list(const HttpHeaderList& headers, bool sends_body) {
  curl_slist* list = nullptr;
  auto append = [&](const std::string& line) { list = curl_slist_append(list, line.c_str()); };
  for (const auto& [name, value] : headers) {
    // "Name:" would remove the header; "Name;" is libcurl's way of sending an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // A name with nothing after the colon suppresses a header libcurl would add itself: the Expect:
  // 100-continue of larger uploads, and the form content type of a POST. Headers the request does
  // set are left alone.
  if (!has_header(headers, "expect")) append("Expect:");
  if (sends_body && !has_header(headers, "content-type")) append("Content-Type:");
  return HeaderSlist(list);
}

class CurlHttpTransport final : public HttpTransport {
 public:
  CurlHttpTransport() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::expected<HttpTransportResponse, HttpTransportError> exchange(
      const HttpTransportRequest& request) const override {
    EasyHandle curl(curl_easy_init());
    if (!curl) return std::unexpected(HttpTransportError{Stage::client, "failed to initialise the HTTP client"});

    const auto started = SteadyClock::now();
    std::string method = request.method;
    std::string body = request.body;
    HttpHeaderList headers = request.headers;
    auto url = parse_url(request.url);
    if (!url) return std::unexpected(HttpTransportError{Stage::send, url.error()});

    // One pass per hop: method, body, headers and url hold what the next request sends and are
    // updated at the end of the pass when a redirect is followed. The Hop is new each time, so no
    // headers or body of a followed redirect's answer reach the result.
    for (unsigned redirects = 0;; ++redirects) {
      Hop hop;
      hop.scope = request.timeout_scope;
      hop.timeout = request.timeout;
      // Counted from the start of the call and not of the hop, so a chain of redirects shares one
      // timeout while waiting for heads.
      hop.deadline = started + request.timeout;
      // An empty GET sends no body and HEAD never does; other methods do even when it is empty, so
      // a DELETE without content announces length 0.
      const bool sends_body = !(method == "HEAD" || (method == "GET" && body.empty()));
      const HeaderSlist header_lines = header_list(headers, sends_body);
      char error_text[CURL_ERROR_SIZE] = {};

      CURL* easy = curl.get();
      curl_easy_reset(easy);  // keeps the connection cache of the handle
      curl_easy_setopt(easy, CURLOPT_URL, url->text.c_str());
      // Limits the handle to these two schemes; parse_url accepts others, so this is what turns
      // away a first URL such as an ftp one.
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
      curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
      curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_lines.get());
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop);
      if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
      } else if (!sends_body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      } else {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // libcurl keeps only this pointer, so body must stay unchanged until curl_easy_perform
        // returns; the explicit size lets it hold zero bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        // CURLOPT_POST selects the sending of a body; the custom method then replaces just the
        // word in the request line, as for PUT or a GET with a body.
        if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
      }

      const CURLcode code = curl_easy_perform(easy);
      if (code != CURLE_OK) {
        std::string message = hop.timed_out        ? std::string("operation timed out")
                              : error_text[0] != 0 ? std::string(error_text)
                                                   : std::string(curl_easy_strerror(code));
        return std::unexpected(HttpTransportError{hop.head_complete ? Stage::body : Stage::send, std::move(message)});
      }
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      const char* location = nullptr;
      // libcurl resolves a relative Location against the current URL here, without following it.
      // The string belongs to the handle, and parse_url copies it before the next pass resets that
      // handle.
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);

      if (!is_redirect(status) || !has_header(hop.headers, "location")) {
        return HttpTransportResponse{static_cast<std::uint16_t>(status), url->text, std::move(hop.headers),
                                     std::move(hop.body)};
      }
      // Checked before following, with redirects counting those already followed: a limit of 10
      // follows ten and fails on the eleventh, and 0 fails on the first.
      if (redirects == request.max_redirects) {
        return std::unexpected(HttpTransportError{
            Stage::send, "too many redirects (more than " + std::to_string(request.max_redirects) + ")"});
      }
      if (location == nullptr) return std::unexpected(HttpTransportError{Stage::send, "invalid redirect location"});
      auto next = parse_url(location);
      if (!next) return std::unexpected(HttpTransportError{Stage::send, "redirect: " + next.error()});
      if (next->scheme != "http" && next->scheme != "https") {
        return std::unexpected(
            HttpTransportError{Stage::send, "redirect to a URL that is not http or https: " + next->text});
      }

      // 303 turns methods other than GET and HEAD into GET, while 301 and 302 do so for POST
      // alone: a PUT answered with 302 stays a PUT with its body. 307 and 308 keep both.
      const bool to_get = (status == 303 && method != "GET" && method != "HEAD") ||
                          ((status == 301 || status == 302) && method == "POST");
      if (to_get) {
        method = "GET";
        body.clear();
        remove_headers(headers,
                       {"content-type", "content-length", "content-encoding", "content-language", "content-location"});
      }
      // Compared with the hop just made, not with the first URL. Removed headers are gone for the
      // rest of the call, so a redirect back to the first origin does not get them again.
      if (next->origin != url->origin) remove_headers(headers, {"authorization", "proxy-authorization", "cookie"});
      url = std::move(next);
    }
  }
};

}  // namespace

std::unique_ptr<HttpTransport> make_http_transport() { return std::make_unique<CurlHttpTransport>(); }

}  // namespace tovanta::platform
