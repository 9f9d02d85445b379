// The HTTP client on libcurl. Redirects are followed here rather than by libcurl, so that sensitive headers are
// dropped exactly when a redirect leaves the first URL's origin.

#include "platform/linux/http/curl_http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/text.h"
#include "platform/http_client.h"

namespace tovanta::platform {

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::string trim_ascii(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// scheme://host:port with the scheme's default port filled in; nothing when the URL cannot be parsed.
std::optional<std::string> origin_of(const std::string& url) {
  UrlHandle handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::string parts[3];
  const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
  for (int i = 0; i < 3; ++i) {
    char* part = nullptr;
    if (curl_url_get(handle.get(), which[i], &part, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    parts[i] = text::to_lower(part);
    curl_free(part);
  }
  return parts[0] + "://" + parts[1] + ":" + parts[2];
}

struct Exchange {
  HttpResponse response;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<Exchange*>(user)->response.body.append(data, size * count);
  return size * count;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& response = static_cast<Exchange*>(user)->response;
  const std::string_view line(data, size * count);
  // A status line starts a new response (an interim 1xx answer comes before the final one).
  if (line.starts_with("HTTP/")) {
    response.headers.clear();
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    response.headers.push_back({std::string(line.substr(0, colon)), trim_ascii(line.substr(colon + 1))});
  }
  return size * count;
}

struct Hop {
  std::string method;
  std::string url;
  std::string body;
  bool send_body;
};

class CurlHttpClient final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest& request) override {
    const auto first_origin = origin_of(request.url);
    Hop hop{request.method, request.url, request.body, true};
    for (int redirects = 0;; ++redirects) {
      const bool same_origin = first_origin && origin_of(hop.url) == first_origin;
      std::optional<std::string> location;
      auto response = perform(request, hop, same_origin, location);
      if (!response) return response;
      const int status = response->status;
      const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
      if (!request.follow_redirects || !redirect || !location) return response;
      if (redirects >= request.max_redirects) {
        return fail("Number of redirects hit maximum amount (" + std::to_string(request.max_redirects) + ")");
      }
      // 303, and 301/302 after a POST, continue as GET without a body, as browsers do.
      if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
        hop.method = "GET";
        hop.body.clear();
        hop.send_body = false;
      }
      hop.url = *location;
    }
  }

 private:
  static Result<HttpResponse> perform(const HttpRequest& request, const Hop& hop, bool same_origin,
                                      std::optional<std::string>& location) {
    EasyHandle easy(curl_easy_init());
    if (!easy) return fail("failed to create an HTTP handle");
    CURL* h = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Exchange exchange;

    HeaderList headers;
    const auto append = [&](const std::string& line) {
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown) {
        (void)headers.release();
        headers.reset(grown);
      }
    };
    for (const auto& header : request.headers) {
      if (header.sensitive && !same_origin) continue;
      append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    append("Expect:");  // no 100-continue round trip for larger bodies

    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, request.timeout.count())));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    if (hop.method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (hop.method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (hop.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
      if (hop.send_body || hop.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body.data());
      }
    }

    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK) {
      std::string text = curl_easy_strerror(code);
      if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer;
      return fail(std::move(text));
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    exchange.response.status = static_cast<int>(status);
    exchange.response.effective_url = hop.url;
    char* redirect = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) location = redirect;
    return std::move(exchange.response);
  }
};

}  // namespace

Result<std::unique_ptr<HttpClient>> make_http_client() {
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (init != CURLE_OK) return fail(std::string("HTTP client initialisation failed: ") + curl_easy_strerror(init));
  return std::unique_ptr<HttpClient>(std::make_unique<CurlHttpClient>());
}

}  // namespace tovanta::platform
