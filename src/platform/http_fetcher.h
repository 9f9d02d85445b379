#pragma once
// Streamed HTTP requests of the pages' `fetch`: the head is reported once it has arrived, the body is read in chunks
// as the page asks for it. A body that nobody reads is held back at the server once about 1 MiB waits here.
//
// Threads: every function may be called from any thread; the callbacks run on the fetcher's own thread, each
// exactly once (a cancelled request answers what waits with "request cancelled").

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tovanta::platform {

struct FetchRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};  // bytes
  // Redirects followed; 0 answers a redirect itself.
  unsigned max_redirections = 10;
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Checks every redirect's target before it is requested; its error fails the request.
  std::function<Status(std::string_view url)> admit_redirect{};
};

struct FetchHead {
  long status = 0;
  std::string status_text;
  std::string url;  // of the response, after redirects
  std::vector<std::pair<std::string, std::string>> headers;
};

using FetchId = std::uint64_t;
using HeadCallback = std::function<void(Result<FetchHead>)>;
// Bytes of the body; empty at its end.
using ChunkCallback = std::function<void(Result<std::string>)>;

class HttpFetcher {
 public:
  virtual ~HttpFetcher() = default;
  virtual FetchId start(FetchRequest request, HeadCallback on_head) = 0;
  // At most `max_bytes`, as soon as any are there. One read at a time per request.
  virtual void read(FetchId id, std::size_t max_bytes, ChunkCallback on_chunk) = 0;
  // Ends the request and frees it; unknown ids are ignored.
  virtual void cancel(FetchId id) = 0;
  // Ends every request without answering it and stops the fetcher's thread, which has ended when this returns;
  // requests started later are never answered. For the end of the process, before what the answers reach goes.
  // Idempotent; not from the fetcher's own thread.
  virtual void shut_down() = 0;
};

}  // namespace tovanta::platform
