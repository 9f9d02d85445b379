#pragma once
// The pages' HTTP requests on one libcurl multi handle, driven by one named thread. Redirects are followed hop by
// hop with the same method and credential rules as every other request of the application. Linux implementation;
// only the composition root, tests and benches create it.

#include <cstddef>
#include <functional>
#include <memory>

#include "core/result.h"
#include "platform/http_fetcher.h"

namespace tovanta::platform {

struct CurlFetcherOptions {
  // A body waiting unread past this many bytes pauses its transfer until the page has read some of it.
  std::size_t pause_at = 1024 * 1024;
  // Tests: told on the fetcher's thread whenever a transfer pauses, with the bytes it holds.
  std::function<void(FetchId, std::size_t buffered)> on_pause;
};

Result<std::shared_ptr<HttpFetcher>> make_curl_fetcher(CurlFetcherOptions options = {});

}  // namespace tovanta::platform
