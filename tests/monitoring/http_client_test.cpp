/*
 * Runs the libcurl client against real servers on the loopback address. The fixture starts two of
 * them on separate ports, which makes them separate origins, and their handlers note each request
 * as one line of text that the tests compare. Another server sends prepared replies to check the
 * body cap with and without compression. The last test covers requests that get no answer.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>

#include "core/http_status.h"
#include "fakes/loopback_http_server.h"
#include "monitoring/telemetry_support.h"
#include "platform/linux/http/curl_http_client.h"

namespace tovanta::monitoring::testing {
namespace {

// The libcurl client against local servers: status and headers come back as sent, redirects are followed only on
// request, and a secret header never leaves the first URL's origin.
class HttpClientTest : public ::testing::Test {
 protected:
  httplib::Server first;
  httplib::Server second;
  // Members are built in the order written, and it matters: first the servers, then the ports
  // bound on them, then the threads that listen on those ports.
  int first_port = first.bind_to_any_port("127.0.0.1");
  int second_port = second.bind_to_any_port("127.0.0.1");
  std::thread first_thread{[&] { first.listen_after_bind(); }};
  std::thread second_thread{[&] { second.listen_after_bind(); }};
  // Guards `seen`, which the handlers of both servers append to from server threads.
  std::mutex mutex;
  std::vector<std::string> seen;  // "<port> <method> <path> auth=<Authorization><Cookie><X-Token> body=<body>"
  std::unique_ptr<platform::HttpClient> client = std::move(*platform::make_http_client());

  void SetUp() override {
    while (!first.is_running() || !second.is_running()) std::this_thread::sleep_for(1ms);
    // Makes a handler that knows its port, so a line in `seen` shows which server was reached. A
    // path other than the two redirects answers 201.
    const auto record = [this](int port) {
      return [this, port](const httplib::Request& request, httplib::Response& response) {
        {
          std::lock_guard lock(mutex);
          seen.push_back(std::to_string(port) + " " + request.method + " " + request.path +
                         " auth=" + request.get_header_value("Authorization") + request.get_header_value("Cookie") +
                         request.get_header_value("X-Token") + " body=" + request.body);
        }
        if (request.path == "/to-other") {
          // 307 makes the client repeat the POST with its body, while the 303 below turns it into
          // a GET.
          response.status = 307;
          response.set_header("Location", "http://127.0.0.1:" + std::to_string(second_port) + "/landed");
        } else if (request.path == "/see-other") {
          response.status = 303;
          response.set_header("Location", "/landed");
        } else {
          response.status = 201;
          response.set_header("X-Reply", "yes");
          response.set_content("answer", "text/plain");
        }
      };
    };
    first.Post(".*", record(first_port));
    first.Get(".*", record(first_port));
    second.Post(".*", record(second_port));
  }
  // stop() makes listen_after_bind return, so it has to come before the joins, which would
  // otherwise wait for ever. Destroying a thread that was not joined would end the process.
  void TearDown() override {
    first.stop();
    second.stop();
    first_thread.join();
    second_thread.join();
  }

  platform::HttpRequest post(const std::string& path, bool follow) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(first_port) + path;
    request.body = "payload";
    // The third value marks a header as secret. libcurl passes a custom header such as X-Token on
    // to a redirect target by itself, so the mark is what holds it back. Cookie is not marked, yet
    // it must not reach the other origin either.
    request.headers = {{"Authorization", "Bearer s3cret", true}, {"Cookie", "c=1"}, {"X-Token", "t", true}};
    request.follow_redirects = follow;
    request.timeout = 5s;
    return request;
  }
};

TEST_F(HttpClientTest, AnswerComesBackWithStatusHeadersAndBody) {
  const auto response = client->send(post("/plain", false));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201);
  // The server sent "X-Reply"; the lookup ignores case.
  EXPECT_EQ(response->header("x-reply"), "yes");
  EXPECT_EQ(response->body, "answer");
  // The three header values run together: "Bearer s3cret", "c=1" and "t".
  EXPECT_EQ(seen,
            std::vector<std::string>{std::to_string(first_port) + " POST /plain auth=Bearer s3cretc=1t body=payload"});
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyOnRequestAndSecretsStayWithTheirOrigin) {
  const auto unfollowed = client->send(post("/to-other", false));
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->status, 307);
  EXPECT_EQ(seen.size(), 1u);

  const auto followed = client->send(post("/to-other", true));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 201);
  // One request that was not followed plus two hops make three; the 303 case below adds two more.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], std::to_string(second_port) + " POST /landed auth= body=payload");

  const auto see_other = client->send(post("/see-other", true));
  ASSERT_TRUE(see_other);
  ASSERT_EQ(seen.size(), 5u);
  // The target is on the same origin, so the headers stay, but the GET has no body.
  EXPECT_EQ(seen[4], std::to_string(first_port) + " GET /landed auth=Bearer s3cretc=1t body=");
}

// gzip of `size` zero bytes, made a mebibyte at a time.
std::string gzip_zeros(std::size_t size) {
  z_stream stream{};
  // Window bits of 15 plus 16 ask zlib for a gzip wrapper instead of its own format.
  EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string input(std::min<std::size_t>(size, 1 << 20), '\0');
  std::string output;
  std::array<char, 1 << 16> chunk{};
  for (std::size_t left = size;;) {
    const std::size_t take = std::min(left, input.size());
    left -= take;
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(take);
    // Z_FINISH goes only with the last piece: 64 MiB takes 64 rounds of 1 MiB, and the 64th leaves
    // nothing over.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int result = Z_OK;
    // A full chunk means more output may be waiting, so deflate runs again until it leaves room.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
      stream.avail_out = static_cast<uInt>(chunk.size());
      result = deflate(&stream, flush);
      output.append(chunk.data(), chunk.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    if (result == Z_STREAM_END) break;
  }
  deflateEnd(&stream);
  return output;
}

// Replies are capped at 1 MiB as they arrive, after inflation: a small compressed reply that inflates past the cap
// stops there.
TEST(HttpClientBodyCap, RepliesStopAtOneMebibyteAfterInflation) {
  using Server = tovanta::testing::LoopbackHttpServer;
  constexpr std::size_t kCap = 1 << 20;
  const std::string bomb = gzip_zeros(std::size_t{64} << 20);
  // The compressed reply must itself be under the cap, or the test would not show that inflated
  // bytes are counted.
  ASSERT_LT(bomb.size(), kCap);
  Server server([&](const tovanta::testing::ReceivedRequest& request) -> std::string {
    // No Content-Length is sent and the closing connection ends the body, so the client has to
    // count the bytes as they come.
    const auto plain = [](std::size_t size) {
      return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(size, 'x');
    };
    if (request.target == "/at-cap") return plain(kCap);
    if (request.target == "/over-cap") return plain(kCap + 1);
    if (request.target == "/small-gzip")
      return Server::response(200, "OK", gzip_zeros(1000), {{"Content-Encoding", "gzip"}});
    return Server::response(200, "OK", bomb, {{"Content-Encoding", "gzip"}});
  });
  auto client = std::move(*platform::make_http_client());
  const auto get = [&](std::string path) {
    platform::HttpRequest request;
    request.url = server.url(path);
    request.timeout = 10s;
    return client->send(request);
  };

  const auto at_cap = get("/at-cap");
  ASSERT_TRUE(at_cap) << at_cap.error();
  EXPECT_EQ(at_cap->body.size(), kCap);
  // Shows that gzip replies really are inflated and that zero bytes survive in the body.
  const auto inflated = get("/small-gzip");
  ASSERT_TRUE(inflated) << inflated.error();
  EXPECT_EQ(inflated->body, std::string(1000, '\0'));
  for (const char* path : {"/over-cap", "/bomb"}) {
    const auto capped = get(path);
    ASSERT_FALSE(capped) << path;
    EXPECT_EQ(capped.error(), "response body exceeds 1048576 bytes") << path;
  }
}

TEST_F(HttpClientTest, NoAnswerIsAnErrorText) {
  platform::HttpRequest request;
  request.url = unreachable_url();
  const auto refused = client->send(request);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Couldn't connect to server"), std::string::npos) << refused.error();

  // The file exists on Linux, so the failure has to come from the scheme.
  request.url = "file:///etc/passwd";
  EXPECT_FALSE(client->send(request)) << "only http and https";
  EXPECT_EQ(http::http_reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(http::http_reason_phrase(599), std::nullopt);
}

}  // namespace
}  // namespace tovanta::monitoring::testing
