// The "http" plugin on the real libcurl fetcher against loopback servers: redirects and what they may carry,
// cancelling, a page that goes, and a slow reader that holds a large body back at the server.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

#include "config/page_origin.h"
#include "fakes/fake_shell.h"
#include "fakes/fake_user_folders.h"
#include "fakes/loopback_http_server.h"
#include "framework/plugins/plugin_routes.h"
#include "platform/linux/http/curl_fetcher.h"

namespace tovanta::framework {
namespace {

using testing::LoopbackHttpServer;
using testing::ReceivedRequest;
using namespace std::chrono_literals;

// Tells the test each time the fetcher has answered (and so posted work to the UI queue).
class SignallingFetcher final : public platform::HttpFetcher {
 public:
  explicit SignallingFetcher(std::shared_ptr<platform::HttpFetcher> inner) : inner_(std::move(inner)) {}

  // The original callback runs before signal(), so by the time wait() returns, whatever the
  // callback posted is already queued for run_posted(). Signalling first would let the test drain
  // the queue too early. The lambda captures this, so the wrapper has to outlive the answers still
  // due.
  platform::FetchId start(platform::FetchRequest request, platform::HeadCallback on_head) override {
    return inner_->start(std::move(request), [this, on_head](Result<platform::FetchHead> head) {
      on_head(std::move(head));
      signal();
    });
  }
  void read(platform::FetchId id, std::size_t max, platform::ChunkCallback on_chunk) override {
    inner_->read(id, max, [this, on_chunk](Result<std::string> chunk) {
      on_chunk(std::move(chunk));
      signal();
    });
  }
  // Cancelling does not count as an answer in itself. A read that is pending when its request is
  // cancelled reports through its own callback, and that is what wakes wait().
  void cancel(platform::FetchId id) override { inner_->cancel(id); }
  void shut_down() override { inner_->shut_down(); }

  // Waits for the next answer; false after a long time without one.
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate tests a counter, so an answer that arrives before the test starts waiting is
    // not lost. One successful wait uses up one answer: after two early answers, the next two
    // waits return at once and the third blocks.
    const bool got = changed_.wait_for(lock, 30s, [this] { return answers_ > 0; });
    if (got) --answers_;
    return got;
  }

 private:
  void signal() {
    // Taking the lock keeps the increment from falling between the waiter's check of the predicate
    // and its going to sleep, which would lose the wake-up.
    std::lock_guard lock(mutex_);
    ++answers_;
    changed_.notify_all();
  }
  std::shared_ptr<platform::HttpFetcher> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Answers not yet taken by wait(); guarded by mutex_.
  int answers_ = 0;
};

class HttpPluginTest : public ::testing::Test {
 protected:
  // Declared first and so destroyed last: the services given to the router hold the plain address
  // of this object.
  fakes::FakeAppHandle app;
  std::shared_ptr<SignallingFetcher> fetcher;
  std::shared_ptr<FrameworkRouter> router;
  const std::string page = config::shell_page_origin().origin() + "/index.html";

  void SetUp() override {
    auto permissions = config::WindowPermissions::create(config::app_capability_set(), config::shell_page_origin(),
                                                         {{"$APPLOCALDATA", "/nonexistent/local"}});
    ASSERT_TRUE(permissions) << permissions.error();
    router = std::make_shared<FrameworkRouter>(
        std::make_shared<const config::WindowPermissions>(std::move(*permissions)), PageEventSink{});
    auto services = std::make_shared<FrameworkServices>();
    services->app = &app;
    services->user_folders = std::make_shared<fakes::FakeUserFolders>();
    // The label has to match the one in the invocations built by call() and await().
    app.add_window("main");
    auto real = platform::make_curl_fetcher();
    ASSERT_TRUE(real) << real.error();
    fetcher = std::make_shared<SignallingFetcher>(*real);
    auto plugins = std::make_shared<PluginServices>();
    plugins->fetcher = fetcher;
    add_http_routes(*router, services, plugins);
  }

  // For commands that answer on the spot, such as fetch and fetch_cancel. One that depends on the
  // network goes through await().
  Result<Json> call(const std::string& command, Json args) {
    return router->route({"main", page, "plugin:http|" + command, std::move(args)});
  }
  // A call answered by the fetcher: waits for it, then runs what it posted to the UI thread.
  Result<Json> await(const std::string& command, Json args) {
    std::optional<Result<Json>> answer;
    router->route_async({"main", page, "plugin:http|" + command, std::move(args)},
                        [&answer](Result<Json> r) { answer = std::move(r); });
    // The test comes before the wait, so a call that is refused at once returns without waiting
    // for a fetcher answer that would never come. It loops because an answer may belong to another
    // request, and draining the queue then leaves this one open.
    while (!answer) {
      if (!fetcher->wait()) return fail("no answer");
      app.run_posted();
    }
    return std::move(*answer);
  }
  // Two commands make one request: fetch registers it and returns its resource id, then fetch_send
  // waits for the status and headers. A refusal by the first is returned as it is, and nothing is
  // sent.
  Result<Json> fetch(const std::string& url, Json headers = Json::array(), std::optional<unsigned> redirects = {}) {
    Json config = {{"method", "GET"}, {"url", url}, {"headers", std::move(headers)}};
    // The key is left out when no limit is given, because 0 has a meaning of its own: do not
    // follow redirects at all.
    if (redirects) config["maxRedirections"] = *redirects;
    auto rid = call("fetch", {{"clientConfig", config}});
    if (!rid) return rid;
    return await("fetch_send", {{"rid", *rid}});
  }
  // The whole body of a sent request.
  Result<std::string> body(ResourceId rid) {
    // Chunks are appended until an empty one, which marks the end of the body. For "arrived" that
    // takes two reads or more: the text, then the empty chunk.
    std::string out;
    for (;;) {
      auto chunk = await("fetch_read_body", {{"rid", rid}});
      if (!chunk) return fail(chunk.error());
      if (!chunk->is_binary()) return fail("not bytes");
      if (chunk->get_binary().empty()) return out;
      if (chunk->get_binary().size() > 64 * 1024) return fail("a chunk larger than 64 KiB");
      out.append(chunk->get_binary().begin(), chunk->get_binary().end());
    }
  }
  static std::string error_of(const Result<Json>& r) { return r ? std::string("(ok)") : r.error(); }
};

std::string redirect(const std::string& to) {
  return LoopbackHttpServer::response(302, "Found", "", {{"Location", to}});
}

// The chain is /a to /b on the first server, then /c on the other one. The credentials have to
// survive the first hop and be gone after the second.
TEST_F(HttpPluginTest, FollowsARedirectChainAndKeepsCredentialsOnTheirOrigin) {
  LoopbackHttpServer other([](const ReceivedRequest&) {
    return LoopbackHttpServer::response(200, "OK", "arrived", {{"X-Where", "other"}});
  });
  LoopbackHttpServer first([&](const ReceivedRequest& request) {
    if (request.target == "/a") return redirect("/b");
    return redirect(other.url("/c"));
  });
  // X-Plain is the control: it has to reach the second server, which shows that the other two were
  // dropped on purpose and not lost with all the headers. Json::array is spelled out because a
  // plain braced list of string pairs would become an object.
  const Json credentials =
      Json::array({{"Authorization", "Bearer s3cret"}, {"Cookie", "session=1"}, {"X-Plain", "kept"}});
  auto head = fetch(first.url("/a"), credentials);
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ((*head)["status"], 200);
  EXPECT_EQ((*head)["statusText"], "OK");
  // The address reported is the one that finally answered, not the one asked for.
  EXPECT_EQ((*head)["url"], other.url("/c"));
  // Headers come as a list of name and value pairs, so order counts: this expects the server's
  // extra header ahead of the rest.
  EXPECT_EQ((*head)["headers"][0], Json({"X-Where", "other"}));
  EXPECT_EQ(*body((*head)["rid"]), "arrived");
  EXPECT_EQ(router->resources().count("main"), 0u);  // a body read to its end frees its request

  const auto on_first = first.requests();
  // An assertion, so that the loop below cannot pass by checking too few requests. The two are /a
  // and /b.
  ASSERT_EQ(on_first.size(), 2u);
  for (const auto& request : on_first) {
    EXPECT_EQ(request.values("authorization"), std::vector<std::string>{"Bearer s3cret"}) << request.target;
    EXPECT_EQ(request.values("cookie"), std::vector<std::string>{"session=1"}) << request.target;
  }
  const auto on_other = other.requests();
  ASSERT_EQ(on_other.size(), 1u);
  EXPECT_TRUE(on_other[0].values("authorization").empty());
  EXPECT_TRUE(on_other[0].values("cookie").empty());
  EXPECT_EQ(on_other[0].values("x-plain"), std::vector<std::string>{"kept"});
}

// The redirect target is judged against the same kind of scope as the first address, so a
// permitted http request cannot be led on to ftp or a local file. The error names the refused
// target.
TEST_F(HttpPluginTest, RedirectsThatLeaveTheScopeOrExceedTheLimitFail) {
  LoopbackHttpServer server([&](const ReceivedRequest& request) {
    if (request.target == "/ftp") return redirect("ftp://127.0.0.1/etc/passwd");
    if (request.target == "/file") return redirect("file:///etc/passwd");
    if (request.target == "/loop") return redirect("/loop");
    return redirect("/elsewhere");
  });
  const struct {
    std::string path;
    std::optional<unsigned> redirects;
    std::string error;
  } cases[] = {
      {"/ftp", {}, "redirect outside the allowed scope: ftp://127.0.0.1/etc/passwd"},
      {"/file", {}, "redirect outside the allowed scope: file:///etc/passwd"},
      {"/loop", 3, "too many redirects (more than 3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(fetch(server.url(c.path), Json::array(), c.redirects)), c.error);
  EXPECT_EQ(server.requests().size(), 6u);  // ftp, file, and the loop's first request and three redirects

  // maxRedirections 0: the redirect itself is the answer.
  auto head = fetch(server.url("/x"), Json::array(), 0u);
  ASSERT_TRUE(head) << head.error();
  // With a limit of 0 the 302 is an ordinary answer and not an error, while the loop with a limit
  // of 3 fails once a fourth redirect would be needed.
  EXPECT_EQ((*head)["status"], 302);
  EXPECT_EQ((*head)["headers"][0], Json({"Location", "/elsewhere"}));
  EXPECT_EQ(*body((*head)["rid"]), "");
}

// The refusal comes from fetch itself, before fetch_send, so the synchronous call() is enough and
// no server has to run.
TEST_F(HttpPluginTest, OnlyHttpAddressesAreAdmitted) {
  for (const std::string url : {"ftp://127.0.0.1/", "file:///etc/passwd"}) {
    EXPECT_EQ(error_of(call("fetch", {{"clientConfig", {{"url", url}}}})),
              "url not allowed on the configured scope: " + url);
  }
}

// The same pending read is ended in two ways, by the page's own fetch_cancel and by
// page_started(), and has to finish with the same error both times.
TEST_F(HttpPluginTest, CancellingMidBodyAndAPageThatGoesEndTheRequest) {
  std::promise<void> release;
  std::promise<void> release_second;
  LoopbackHttpServer server([](const ReceivedRequest&) {
    // Promises a megabyte, sends a little and then nothing more while the connection is held.
    return "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + std::string(1000, 'x');
  });
  server.hold_connections(release.get_future().share());

  auto head = fetch(server.url("/slow"));
  ASSERT_TRUE(head) << head.error();
  const ResourceId rid = (*head)["rid"];
  auto first = await("fetch_read_body", {{"rid", rid}});
  ASSERT_TRUE(first) << first.error();
  // A read hands over what has arrived and does not wait to fill a chunk: 1000 bytes here,
  // although the body is announced as 1048576.
  EXPECT_EQ(first->get_binary().size(), 1000u);
  // The next read waits for bytes that never come, until the page cancels.
  std::optional<Result<Json>> waiting;
  // Routed directly and not through await(), which would block on this read before the test could
  // cancel it.
  router->route_async({"main", page, "plugin:http|fetch_read_body", {{"rid", rid}}},
                      [&waiting](Result<Json> r) { waiting = std::move(r); });
  ASSERT_TRUE(call("fetch_cancel", {{"rid", rid}}));
  // The cancelled read still answers through the fetcher, and its result reaches the page only
  // when the posted work runs.
  ASSERT_TRUE(fetcher->wait());
  app.run_posted();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(error_of(*waiting), "request cancelled");
  // Cancelling also frees the resource id, so a later read fails at once as an unknown id.
  EXPECT_EQ(error_of(call("fetch_read_body", {{"rid", rid}})), fmt::format("resource id {} is invalid", rid));

  // A page that starts another document takes its requests with it.
  LoopbackHttpServer second([](const ReceivedRequest&) {
    return "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + std::string(1000, 'x');
  });
  second.hold_connections(release_second.get_future().share());
  auto again = fetch(second.url("/slow"));
  ASSERT_TRUE(again) << again.error();
  // Cleared so that the earlier result cannot satisfy the checks below.
  waiting.reset();
  router->route_async({"main", page, "plugin:http|fetch_read_body", {{"rid", (*again)["rid"]}}},
                      [&waiting](Result<Json> r) { waiting = std::move(r); });
  // This answer has to be taken here. Left in the counter, it would let the wait after
  // page_started() return before the cancelled read had answered.
  ASSERT_TRUE(fetcher->wait());  // the thousand bytes
  app.run_posted();
  waiting.reset();
  router->route_async({"main", page, "plugin:http|fetch_read_body", {{"rid", (*again)["rid"]}}},
                      [&waiting](Result<Json> r) { waiting = std::move(r); });
  router->page_started("main");
  ASSERT_TRUE(fetcher->wait());
  app.run_posted();
  ASSERT_TRUE(waiting);
  EXPECT_EQ(error_of(*waiting), "request cancelled");
  release.set_value();
  release_second.set_value();
}

// Drives the fetcher without the plugin. Its callbacks arrive while the test blocks on futures, so
// results pass through promises and the pause counters are kept under a mutex.
TEST(CurlFetcherTest, ASlowReaderOfALargeBodyHoldsItBackAtTheServer) {
  constexpr std::size_t kSize = 64 * 1024 * 1024;
  std::string payload(kSize, '\0');
  // The pattern shifts by one every 4096 bytes: byte 0 is 0, byte 1 is 31 and byte 4096 is 1. A
  // block that is dropped, repeated or swapped with its neighbour therefore shows up in the
  // comparison.
  for (std::size_t i = 0; i < kSize; ++i) payload[i] = static_cast<char>((i * 31 + i / 4096) & 0xff);
  LoopbackHttpServer server([&](const ReceivedRequest&) { return LoopbackHttpServer::response(200, "OK", payload); });

  std::mutex mutex;
  std::condition_variable paused;
  std::size_t pauses = 0;
  std::size_t most_held = 0;
  // The limit is 1 MiB against a 64 MiB body, so the transfer has to pause many times over. The
  // callback records the largest amount held at any pause.
  auto fetcher = platform::make_curl_fetcher({.pause_at = 1024 * 1024, .on_pause = [&](auto, std::size_t held) {
                                                std::lock_guard lock(mutex);
                                                ++pauses;
                                                most_held = std::max(most_held, held);
                                                paused.notify_all();
                                              }});
  ASSERT_TRUE(fetcher) << fetcher.error();
  std::promise<Result<platform::FetchHead>> head;
  platform::FetchRequest request;
  request.url = server.url("/big");
  const auto id = (*fetcher)->start(request, [&](auto h) { head.set_value(std::move(h)); });
  ASSERT_TRUE(head.get_future().get());
  {
    // Nobody reads: the transfer stops at the limit instead of taking the whole body.
    std::unique_lock lock(mutex);
    ASSERT_TRUE(paused.wait_for(lock, 30s, [&] { return pauses > 0; }));
    EXPECT_LE(most_held, 1024u * 1024u);
    // The lower bound shows that the transfer runs until the buffer is nearly full and does not
    // stop after the first few bytes.
    EXPECT_GT(most_held, 512u * 1024u);
  }

  std::string received;
  for (;;) {
    // A promise takes one value, so each read gets a new one. Waiting for it before the next turn
    // also keeps the reference captured by the callback valid.
    std::promise<Result<std::string>> chunk;
    (*fetcher)->read(id, 64 * 1024, [&](Result<std::string> c) { chunk.set_value(std::move(c)); });
    auto got = chunk.get_future().get();
    ASSERT_TRUE(got) << got.error();
    if (got->empty()) break;
    received += *got;
  }
  EXPECT_EQ(received.size(), kSize);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print both 64 MiB strings on a
  // mismatch.
  EXPECT_TRUE(received == payload);
  std::lock_guard lock(mutex);
  EXPECT_LE(most_held, 1024u * 1024u);
  // More than one pause proves that reading let the transfer resume and that it was then held back
  // again.
  EXPECT_GT(pauses, 1u);
}

}  // namespace
}  // namespace tovanta::framework
