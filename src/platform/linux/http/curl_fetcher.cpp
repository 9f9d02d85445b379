// Every easy handle lives on the fetcher's thread: start, read and cancel only queue a command and wake the multi
// handle, so libcurl is never touched from two threads. A transfer whose unread body reaches the limit returns
// CURL_WRITEFUNC_PAUSE (libcurl keeps that chunk and hands it over again on resume), which stops reading from the
// socket, so the server's sending stalls instead of our memory growing.

#include "platform/linux/http/curl_fetcher.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "core/thread.h"
#include "platform/linux/http/curl_exchange.h"

namespace tovanta::platform {
namespace {

constexpr std::string_view kCancelled = "request cancelled";

class CurlFetcher;

// One fetch across all its redirect hops. libcurl holds raw pointers to this object and to its
// request body, header list and error buffer, so it lives on the heap behind a unique_ptr and must
// not move while the handle exists.
struct Transfer {
  CurlFetcher* owner = nullptr;
  FetchId id = 0;
  FetchRequest request;
  curl::ParsedUrl url;
  std::vector<curl::Header> headers;
  unsigned redirects = 0;
  CURL* easy = nullptr;
  curl_slist* header_lines = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_text{};

  // The hop under way.
  long status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> response_headers;
  bool following = false;  // the hop's answer is a redirect that will be followed; its body is dropped

  HeadCallback on_head;  // until the head has been reported
  std::string buffer;    // body bytes not yet read
  // Bytes before read_from have been handed out, those from it on are unread: with 10 bytes in
  // buffer and read_from at 4, buffered() is 6.
  std::size_t read_from = 0;
  bool paused = false;
  bool finished = false;
  std::optional<std::string> failure;
  std::optional<std::pair<std::size_t, ChunkCallback>> waiting_read;

  std::size_t buffered() const { return buffer.size() - read_from; }
};

// A start command leads through begin_transfer to start_hop; libcurl then calls on_header and
// on_body, and hop_done either starts the next hop or ends the transfer. An entry stays in
// transfers_ after its end, so that reads can still fetch the tail, until cancel or shut_down
// removes it. Callbacks run on the fetcher's thread, so one that blocks holds up the other
// transfers.
class CurlFetcher final : public HttpFetcher {
 public:
  explicit CurlFetcher(CurlFetcherOptions options) : options_(std::move(options)) {}
  ~CurlFetcher() override {
    shut_down();
    curl_multi_cleanup(multi_);
  }

  void shut_down() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && !thread_.joinable()) return;
      stopping_ = true;
    }
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
    // transfers_ belongs to the fetcher thread, so it may be touched here only once that thread
    // has ended. Transfers still open are then released without their callbacks being called.
    if (thread_.joinable()) thread_.join();
    for (auto& [id, transfer] : transfers_) release(*transfer);
    transfers_.clear();
  }

  Status begin() {
    if (auto failed = curl::global_init_error()) return fail(*failed);
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return fail("failed to initialise the HTTP client");
    auto thread = spawn_thread("http fetch", kDefaultStackSize, [this] { run(); });
    if (!thread) return fail(thread.error());
    thread_ = std::move(*thread);
    return {};
  }

  FetchId start(FetchRequest request, HeadCallback on_head) override {
    const FetchId id = next_id_.fetch_add(1);
    post([this, id, request = std::move(request), on_head = std::move(on_head)]() mutable {
      begin_transfer(id, std::move(request), std::move(on_head));
    });
    return id;
  }

  void read(FetchId id, std::size_t max_bytes, ChunkCallback on_chunk) override {
    post([this, id, max_bytes, on_chunk = std::move(on_chunk)]() mutable {
      auto it = transfers_.find(id);
      // Ids whose start failed before an entry was made land here too, not only cancelled ones.
      if (it == transfers_.end()) return on_chunk(fail(std::string(kCancelled)));
      Transfer& t = *it->second;
      if (t.waiting_read) return on_chunk(fail("a read of this body is already waiting"));
      // An empty chunk means the end of the body, so a request for 0 bytes is raised to 1.
      t.waiting_read.emplace(std::max<std::size_t>(1, max_bytes), std::move(on_chunk));
      serve_read(t);
    });
  }

  void cancel(FetchId id) override {
    post([this, id] {
      auto it = transfers_.find(id);
      if (it == transfers_.end()) return;
      // Taken out of the map and detached from libcurl first, so no more data can arrive once the
      // callbacks learn of the cancellation.
      std::unique_ptr<Transfer> t = std::move(it->second);
      transfers_.erase(it);
      release(*t);
      if (t->on_head) std::exchange(t->on_head, {})(fail(std::string(kCancelled)));
      if (t->waiting_read) std::exchange(t->waiting_read, {})->second(fail(std::string(kCancelled)));
    });
  }

 private:
  void post(std::function<void()> command) {
    {
      std::lock_guard lock(mutex_);
      commands_.push_back(std::move(command));
    }
    curl_multi_wakeup(multi_);
  }

  void run() {
    for (;;) {
      std::deque<std::function<void()>> commands;
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        // Swapped out so that commands run without the lock: a callback that calls read or cancel
        // locks mutex_ again in post, and its command runs in a later round.
        commands.swap(commands_);
      }
      for (auto& command : commands) command();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
        if (t != nullptr) hop_done(*t, message->data.result);
      }
      // Waits for socket activity, at most a second. curl_multi_wakeup ends the wait, and one sent
      // before the wait begins makes it return at once, so a command posted in between is not left
      // lying.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void begin_transfer(FetchId id, FetchRequest request, HeadCallback on_head) {
    auto url = curl::parse_url(request.url);
    if (!url) return on_head(fail(url.error()));
    if (url->scheme != "http" && url->scheme != "https") {
      return on_head(fail("url scheme is not http or https: " + url->text));
    }
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->url = std::move(*url);
    // None is marked sensitive, so on leaving the origin is_credential drops only Authorization,
    // Proxy-Authorization and Cookie, which it knows by name.
    for (auto& [name, value] : request.headers) t->headers.push_back({name, value, false});
    t->request = std::move(request);
    t->on_head = std::move(on_head);
    t->easy = curl_easy_init();
    if (t->easy == nullptr) return std::exchange(t->on_head, {})(fail("failed to initialise the HTTP client"));
    Transfer& transfer = *t;
    transfers_.emplace(id, std::move(t));
    start_hop(transfer);
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {  // a new response head (after a 1xx answer)
      t.response_headers.clear();
      const auto blank = line.find(' ');
      // "HTTP/1.1 404 Not Found" has its first blank at 8 and its second at 12, giving 404 and
      // "Not Found"; "HTTP/2 200" has no second blank, so its text stays empty.
      t.status = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
      const auto reason = blank == std::string_view::npos ? std::string_view::npos : line.find(' ', blank + 1);
      t.status_text = reason == std::string_view::npos ? "" : std::string(line.substr(reason + 1));
      return size * count;
    }
    if (line.empty()) {
      if (t.status >= 200) head_complete(t);
      return size * count;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return size * count;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t.response_headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return size * count;
  }

  static void head_complete(Transfer& t) {
    const bool has_location = std::ranges::any_of(
        t.response_headers, [](const auto& header) { return curl::ascii_lower(header.first) == "location"; });
    // With max_redirections 0 a redirect is an ordinary answer, and so is one without a Location
    // header: head and body go to the caller.
    t.following = t.request.max_redirections > 0 && curl::is_redirect(t.status) && has_location;
    if (t.following || !t.on_head) return;
    std::exchange(t.on_head, {})(FetchHead{t.status, t.status_text, t.url.text, t.response_headers});
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    auto& self = *t.owner;
    const std::size_t length = size * count;
    if (t.following) return length;
    // With pause_at 100 and 80 bytes unread, a 30-byte chunk pauses the transfer. An empty buffer
    // takes a chunk of any size, since one larger than pause_at could otherwise never get in.
    if (t.buffered() > 0 && t.buffered() + length > self.options_.pause_at) {
      t.paused = true;
      if (self.options_.on_pause) self.options_.on_pause(t.id, t.buffered());
      return CURL_WRITEFUNC_PAUSE;
    }
    if (t.read_from > 0 && t.read_from >= t.buffer.size() / 2) {  // drop what was read before growing
      t.buffer.erase(0, t.read_from);
      t.read_from = 0;
    }
    t.buffer.append(data, length);
    self.serve_read(t);
    return length;
  }

  void serve_read(Transfer& t) {
    if (!t.waiting_read) return;
    // Bytes come before failure and end, so what arrived before a broken connection is still
    // delivered. With none of the three, the read stays waiting until on_body, hop_done or
    // fail_transfer calls here again.
    if (t.buffered() > 0) {
      auto [max, callback] = std::move(*t.waiting_read);
      t.waiting_read.reset();
      const std::size_t n = std::min(max, t.buffered());
      std::string chunk = t.buffer.substr(t.read_from, n);
      t.read_from += n;
      if (t.read_from == t.buffer.size()) {
        t.buffer.clear();
        t.read_from = 0;
      }
      // read and cancel only queue a command, so t still exists after the callback even if that
      // cancelled this fetch.
      callback(std::move(chunk));
      resume(t);
    } else if (t.failure) {
      std::exchange(t.waiting_read, {})->second(fail(*t.failure));
    } else if (t.finished) {
      std::exchange(t.waiting_read, {})->second(std::string());
    }
  }

  void resume(Transfer& t) {
    // Resuming only at half the limit (50 for a pause_at of 100) keeps a transfer from pausing and
    // resuming around every small read.
    if (!t.paused || t.easy == nullptr || t.buffered() > options_.pause_at / 2) return;
    // Cleared first, since on_body may set it again during the call below; clearing it afterwards
    // would lose that pause.
    t.paused = false;
    // libcurl hands the held chunk to on_body again from inside this call, which may pause once more.
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
  }

  void start_hop(Transfer& t) {
    t.status = 0;
    t.status_text.clear();
    t.response_headers.clear();
    t.following = false;
    t.error_text[0] = 0;
    if (t.header_lines != nullptr) curl_slist_free_all(std::exchange(t.header_lines, nullptr));
    for (const auto& header : t.headers) {
      const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
      if (curl_slist* grown = curl_slist_append(t.header_lines, line.c_str())) t.header_lines = grown;
    }
    if (curl_slist* grown = curl_slist_append(t.header_lines, "Expect:")) t.header_lines = grown;

    CURL* easy = t.easy;
    // Wipes the last hop's options, such as a POST body, but keeps open connections; everything
    // below therefore has to be set again for each hop.
    curl_easy_reset(easy);
    t.owner = this;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_URL, t.url.text.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.error_text.data());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.header_lines);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    if (t.request.connect_timeout) {
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.request.connect_timeout->count()));
    }
    const std::string& method = t.request.method;
    // The method's name alone does not decide: a GET with a body takes the POST path under its own
    // name, a DELETE without one only changes the request's name, and HEAD sends no body even if
    // there is one.
    const bool sends_body = !t.request.body.empty();
    if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (sends_body) {
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      // libcurl does not copy this body; t.request keeps it alive and unchanged until the hop is
      // over.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.request.body.data());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
      if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "GET") {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) fail_transfer(t, "failed to start the request");
  }

  void hop_done(Transfer& t, CURLcode code) {
    curl_multi_remove_handle(multi_, t.easy);
    if (code != CURLE_OK) {
      return fail_transfer(t, t.error_text[0] != 0 ? std::string(t.error_text.data()) : curl_easy_strerror(code));
    }
    if (!t.following) {
      t.finished = true;
      if (t.on_head) std::exchange(t.on_head, {})(FetchHead{t.status, t.status_text, t.url.text, t.response_headers});
      return serve_read(t);
    }
    // With a limit of 2, redirects is 0 and then 1 for the two that are followed, and the third
    // ends here.
    if (t.redirects == t.request.max_redirections) {
      return fail_transfer(t, "too many redirects (more than " + std::to_string(t.request.max_redirections) + ")");
    }
    char* location = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
    if (location == nullptr) return fail_transfer(t, "invalid redirect location");
    // Every hop must be one the page could have asked for itself.
    auto next = curl::parse_url(location);
    if (!next || (next->scheme != "http" && next->scheme != "https")) {
      return fail_transfer(t, "redirect outside the allowed scope: " + (next ? next->text : std::string(location)));
    }
    if (t.request.admit_redirect) {
      if (auto admitted = t.request.admit_redirect(next->text); !admitted) {
        return fail_transfer(t, "redirect outside the allowed scope: " + next->text);
      }
    }
    // Rewrites method, body and headers in place for the next start_hop; a 302 after a POST leaves
    // a GET without a body. t.url must still be the old hop's here, as the two origins are
    // compared.
    curl::follow_redirect(t.status, t.url, *next, t.request.method, t.request.body, t.headers);
    t.url = std::move(*next);
    ++t.redirects;
    start_hop(t);
  }

  // A head not yet reported gets the failure, and so does a waiting read; t.failure stays set, so
  // later reads get it too once the buffer is empty.
  void fail_transfer(Transfer& t, std::string message) {
    t.failure = std::move(message);
    if (t.on_head) std::exchange(t.on_head, {})(fail(*t.failure));
    serve_read(t);
  }

  // libcurl wants a handle out of the multi handle before its clean-up; removing one that hop_done
  // already took out does no harm. The header list goes last, as the handle points at it.
  void release(Transfer& t) {
    if (t.easy != nullptr) {
      curl_multi_remove_handle(multi_, t.easy);
      curl_easy_cleanup(std::exchange(t.easy, nullptr));
    }
    if (t.header_lines != nullptr) curl_slist_free_all(std::exchange(t.header_lines, nullptr));
  }

  CurlFetcherOptions options_;
  CURLM* multi_ = nullptr;
  NamedThread thread_;
  std::atomic<FetchId> next_id_{1};
  // Guards stopping_ and commands_. While the fetcher thread runs, other threads touch multi_ only
  // through curl_multi_wakeup.
  std::mutex mutex_;
  bool stopping_ = false;
  std::deque<std::function<void()>> commands_;
  std::map<FetchId, std::unique_ptr<Transfer>> transfers_;  // fetcher thread only
};

}  // namespace

Result<std::shared_ptr<HttpFetcher>> make_curl_fetcher(CurlFetcherOptions options) {
  auto fetcher = std::make_shared<CurlFetcher>(std::move(options));
  if (auto started = fetcher->begin(); !started) return fail(started.error());
  return std::shared_ptr<HttpFetcher>(std::move(fetcher));
}

}  // namespace tovanta::platform
