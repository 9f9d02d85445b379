#include <gtest/gtest.h>

#include "core/http_status.h"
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
  int first_port = first.bind_to_any_port("127.0.0.1");
  int second_port = second.bind_to_any_port("127.0.0.1");
  std::thread first_thread{[&] { first.listen_after_bind(); }};
  std::thread second_thread{[&] { second.listen_after_bind(); }};
  std::mutex mutex;
  std::vector<std::string> seen;  // "<port> <method> <path> auth=<Authorization>"
  std::unique_ptr<platform::HttpClient> client = std::move(*platform::make_http_client());

  void SetUp() override {
    while (!first.is_running() || !second.is_running()) std::this_thread::sleep_for(1ms);
    const auto record = [this](int port) {
      return [this, port](const httplib::Request& request, httplib::Response& response) {
        {
          std::lock_guard lock(mutex);
          seen.push_back(std::to_string(port) + " " + request.method + " " + request.path +
                         " auth=" + request.get_header_value("Authorization") + " body=" + request.body);
        }
        if (request.path == "/to-other") {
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
    request.headers = {{"Authorization", "Bearer s3cret", true}};
    request.follow_redirects = follow;
    request.timeout = 5s;
    return request;
  }
};

TEST_F(HttpClientTest, AnswerComesBackWithStatusHeadersAndBody) {
  const auto response = client->send(post("/plain", false));
  ASSERT_TRUE(response) << response.error();
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->header("x-reply"), "yes");
  EXPECT_EQ(response->body, "answer");
  EXPECT_EQ(seen,
            std::vector<std::string>{std::to_string(first_port) + " POST /plain auth=Bearer s3cret body=payload"});
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyOnRequestAndSecretsStayWithTheirOrigin) {
  const auto unfollowed = client->send(post("/to-other", false));
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->status, 307);
  EXPECT_EQ(seen.size(), 1u);

  const auto followed = client->send(post("/to-other", true));
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->status, 201);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2], std::to_string(second_port) + " POST /landed auth= body=payload");

  const auto see_other = client->send(post("/see-other", true));
  ASSERT_TRUE(see_other);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4], std::to_string(first_port) + " GET /landed auth=Bearer s3cret body=");
}

TEST_F(HttpClientTest, NoAnswerIsAnErrorText) {
  platform::HttpRequest request;
  request.url = unreachable_url();
  const auto refused = client->send(request);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Couldn't connect to server"), std::string::npos) << refused.error();

  request.url = "file:///etc/passwd";
  EXPECT_FALSE(client->send(request)) << "only http and https";
  EXPECT_EQ(http::http_reason_phrase(503), "Service Unavailable");
  EXPECT_EQ(http::http_reason_phrase(599), std::nullopt);
}

}  // namespace
}  // namespace tovanta::monitoring::testing
