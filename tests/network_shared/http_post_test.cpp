// The HTTP posts end to end: the dispatcher, the libcurl transport and a scripted server on 127.0.0.1.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/network.h"
#include "fakes/capture_sink.h"
#include "fakes/fake_network_adapters.h"
#include "fakes/loopback_http_server.h"
#include "ipc/ipc_fixture.h"
#include "platform/linux/http/curl_http_transport.h"

namespace tovanta::commands {
namespace {

using Server = testing::LoopbackHttpServer;

// Scripts the server by request target alone; a target that matches no branch falls through to the
// echo at the end, so "/echo" has no branch of its own. The echo puts the method before the body,
// which lets a test see from the reply text whether a redirect changed either.
std::string answer_for(const tovanta::testing::ReceivedRequest& request) {
  const std::string& target = request.target;
  if (target.starts_with("/hop/")) {
    // The prefix is five characters long, so "/hop/10" yields 10 and points at "/hop/9", down to
    // "/hop/0", which answers 200. A chain started at n takes n redirects and n + 1 requests.
    const int left = std::stoi(target.substr(5));
    if (left == 0) return Server::response(200, "OK", "arrived");
    return Server::response(302, "Found", "", {{"Location", fmt::format("/hop/{}", left - 1)}});
  }
  if (target == "/see-other") return Server::response(302, "Found", "", {{"Location", "/echo"}});
  if (target == "/temporary") return Server::response(307, "Temporary Redirect", "", {{"Location", "/echo"}});
  if (target == "/to-ftp") return Server::response(302, "Found", "", {{"Location", "ftp://127.0.0.1/file"}});
  if (target.starts_with("/moved?to=")) {
    // Everything after the first '=' becomes the location, so a "/moved?to=" URL nested in another
    // one stays whole and a single URL can script several hops. Status 307 makes the client repeat
    // the method and body at each of them.
    return Server::response(307, "Temporary Redirect", "", {{"Location", target.substr(target.find('=') + 1)}});
  }
  if (target == "/huge") {  // 65 MiB, its end known only when the connection closes
    // With no Content-Length the client can't refuse the reply from its head and has to count
    // bytes as they come in. 65 << 20 is 68157440 bytes, one MiB above the limit of 67108864.
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(std::size_t{65} << 20, 'x');
  }
  if (target == "/no-content") return Server::response(204, "Nothing Here", "");
  if (target == "/euc-kr") {
    return Server::response(200, "OK", "\xc7\xd1\xb1\xdb \xbc\xf6\xbe\xf7",
                            {{"Content-Type", "text/html; charset=euc-kr"}});
  }
  if (target == "/utf16-bom") {
    // The explicit length of 6 keeps the zero byte inside the text; a bare literal would be cut
    // there. The charset in the header contradicts the byte-order mark, so the decoded text shows
    // which of the two wins.
    return Server::response(200, "OK", std::string("\xff\xfe\x5c\xd5\x00\xae", 6),
                            {{"Content-Type", "text/plain; charset=euc-kr"}});
  }
  if (target == "/headers") {
    // Covers a tab inside a value, a value with non-ASCII bytes and a repeated name, under a
    // reason phrase that is not the standard one for 500.
    return Server::response(
        500, "Whatever", "broken",
        {{"X-Plain", "ok\tvalue"}, {"X-Bytes", "caf\xc3\xa9"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}});
  }
  return Server::response(200, "OK", request.method + " " + request.body);  // "/echo"
}

// Only the network adapters are fake here. The commands get the real transport, so each post goes
// through the dispatcher and over a socket to a server that belongs to the one test.
class HttpPostTest : public ipc::testing::IpcTest {
 protected:
  fakes::ScopedCapture capture{log::Level::info};
  Server server{answer_for};

  void SetUp() override {
    register_network_commands(commands,
                              {std::make_shared<fakes::FakeNetworkAdapters>(), platform::make_http_transport()});
  }

  // Waits at most 30 seconds, so an exchange that hangs ends as the error "no reply" instead of
  // blocking on get(). A rejected command comes back as the error of the Result, a successful one
  // as parsed JSON.
  Result<Json> post(std::string command, Json args) {
    auto outcome = call(std::move(command), std::move(args)).reply;
    if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no reply");
    auto reply = outcome.get();
    if (!reply) return fail(reply.error());
    return Json::parse(reply->json_text());
  }

  // The body is passed as base64, as the command expects it: "aGk=" sends the two bytes "hi".
  Result<Json> raw(std::string method, std::string url, Json headers = Json::array(), std::string body = "") {
    return post("http_post_raw", Json{{"method", method}, {"url", url}, {"headers", headers}, {"bodyBase64", body}});
  }
};

TEST_F(HttpPostTest, MultipartBytesReachTheServerExactly) {
  // The caller's Content-Type and Content-Length are wrong for a multipart body and have to be
  // replaced, and X-Class comes twice in different case. The empty mimeType has to get a default.
  const Json args = {
      {"url", server.url("/echo")},
      {"headers", Json::array({Json::array({"Content-Type", "text/plain"}), Json::array({"Content-Length", "1"}),
                               Json::array({"X-Class", "a"}), Json::array({"x-class", "b"})})},
      {"textParts", Json::array({Json{{"name", "room"}, {"value", "수업"}}})},
      {"fileParts",
       Json::array({Json{{"name", "file"}, {"filename", "hi.txt"}, {"mimeType", ""}, {"bodyBase64", "aGk="}}})}};
  auto reply = post("http_post_multipart", args);
  ASSERT_TRUE(reply) << reply.error();
  const std::string content_type = (*reply)["sentContentType"];
  ASSERT_TRUE(content_type.starts_with("multipart/form-data; boundary=----HalvornForm")) << content_type;
  // The boundary differs from post to post, so it is read back from the reply and the expected
  // body is built around it.
  const std::string boundary = content_type.substr(content_type.find('=') + 1);
  // The file part comes before the text part, although the arguments name the texts first. The
  // byte-for-byte comparison also pins the line ends and the closing "--".
  const std::string expected = fmt::format(
      "--{0}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"hi.txt\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\nhi\r\n"
      "--{0}\r\nContent-Disposition: form-data; name=\"room\"\r\n\r\n수업\r\n--{0}--\r\n",
      boundary);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, expected);
  // Exactly one value may arrive: the caller's "text/plain" must be gone, not sent next to the
  // multipart type. The same holds for the length below, where the caller's "1" gives way to the
  // real size.
  EXPECT_EQ(requests[0].values("content-type"), std::vector{content_type});
  EXPECT_EQ(requests[0].values("content-length"), std::vector{std::to_string(expected.size())});
  // Header names that differ only in case are one header, and the later value replaces the
  // earlier.
  EXPECT_EQ(requests[0].values("x-class"), std::vector<std::string>{"b"});

  EXPECT_EQ((*reply)["status"], 200);
  EXPECT_EQ((*reply)["statusText"], "OK");
  EXPECT_EQ((*reply)["url"], server.url("/echo"));
  EXPECT_EQ((*reply)["body"], "POST " + expected);
  // This counts file bytes after base64 decoding, two for "hi", while sentBodyLen counts the whole
  // body with its boundaries and part headers.
  EXPECT_EQ((*reply)["decodedBodyLen"], 2);
  EXPECT_EQ((*reply)["sentBodyLen"], expected.size());
  EXPECT_EQ((*reply)["textPartNames"], Json::array({"room"}));
  // Lengths are in UTF-8 bytes, not characters: the two Hangul syllables take three bytes each,
  // hence 6.
  EXPECT_EQ((*reply)["textPartValueLens"], Json::parse(R"([["room",6]])"));
  EXPECT_EQ((*reply)["filePartLens"], Json::parse(R"([["file",2]])"));
  EXPECT_TRUE(capture.sink().contains(
      fmt::format("[HttpPostMultipart] POST {} content_type={} body_len={} decoded_file_len=2 files=[(\"file\", 2)]",
                  server.url("/echo"), content_type, expected.size())));
  EXPECT_TRUE(capture.sink().contains("[HttpPostMultipart] status=200"));
}

TEST_F(HttpPostTest, MultipartFileOfExactlyTheLimitIsSent) {
  // Each group of four characters decodes to three bytes and the padded last group to two: 1747626
  // * 3 + 2 = 5242880, the largest file accepted.
  const std::string at_limit = std::string(1'747'626 * 4, 'A') + "AAA=";
  auto reply = post("http_post_multipart", Json{{"url", server.url("/echo")},
                                                {"headers", Json::array()},
                                                {"textParts", Json::array()},
                                                {"fileParts", Json::array({Json{{"name", "big"},
                                                                                {"filename", "big.bin"},
                                                                                {"mimeType", "application/zip"},
                                                                                {"bodyBase64", at_limit}}})}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["filePartLens"], Json::parse(R"([["big",5242880]])"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body.size(), (*reply)["sentBodyLen"].get<std::size_t>());
  // The boundaries and part headers come on top of the file, so the limit applies to the decoded
  // file and not to the body that is sent.
  EXPECT_GT((*reply)["sentBodyLen"].get<std::size_t>(), 5'242'880u);
}

TEST_F(HttpPostTest, RawPostSendsMethodBodyAndCallerHeadersAsGiven) {
  const Json headers =
      Json::array({Json::array({"Content-Type", "application/octet-stream"}), Json::array({"Content-Length", "999"}),
                   Json::array({"Connection", "close"}), Json::array({"X-Empty", ""}), Json::array({"X-Dup", "1"}),
                   Json::array({"X-DUP", "2"})});
  // A lowercase "get" with a body has to go out unchanged, without being normalized or losing the
  // body. X-Empty needs care with libcurl, which takes "Name:" with nothing after the colon as an
  // order to drop the header and wants "Name;" to send an empty one.
  auto reply = raw("get", server.url("/echo"), headers, "AAEC");
  ASSERT_TRUE(reply) << reply.error();
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.method, "get");
  // The length is given because the first byte is zero, where a string built from the bare literal
  // would already end.
  EXPECT_EQ(request.body, std::string("\x00\x01\x02", 3));
  EXPECT_EQ(request.values("content-type"), std::vector<std::string>{"application/octet-stream"});
  // The length comes from the decoded body, so the caller's 999 never reaches the wire.
  EXPECT_EQ(request.values("content-length"), std::vector<std::string>{"3"});
  EXPECT_EQ(request.values("x-empty"), std::vector<std::string>{""});
  EXPECT_EQ(request.values("x-dup"), std::vector<std::string>{"2"});
  EXPECT_EQ((*reply)["decodedBodyLen"], 3);
  EXPECT_EQ((*reply)["sentBodyLen"], 3);
  // A raw post leaves this field empty even though the caller's own Content-Type was sent, as
  // checked above.
  EXPECT_EQ((*reply)["sentContentType"], "");
  EXPECT_EQ((*reply)["textPartNames"], Json::array());

  // Without a caller Content-Type none is made up.
  ASSERT_TRUE(raw("PUT", server.url("/echo"), Json::array(), "aGk="));
  // The server keeps its requests for the whole test, so the second post is found at index 1.
  EXPECT_EQ(server.requests().at(1).method, "PUT");
  EXPECT_TRUE(server.requests().at(1).values("content-type").empty());
}

TEST_F(HttpPostTest, ResponseStatusHeadersAndEmptyBodies) {
  auto no_content = raw("POST", server.url("/no-content"));
  ASSERT_TRUE(no_content) << no_content.error();
  EXPECT_EQ((*no_content)["status"], 204);
  // The server wrote "Nothing Here" on the status line, so the phrase in the reply is derived from
  // the code and not taken from the wire.
  EXPECT_EQ((*no_content)["statusText"], "No Content");
  EXPECT_EQ((*no_content)["body"], "");

  auto error_status = raw("POST", server.url("/headers"));
  // A 500 is a successful call: an answer with an error status still resolves, and the caller has
  // to look at the status.
  ASSERT_TRUE(error_status) << error_status.error();
  EXPECT_EQ((*error_status)["status"], 500);
  EXPECT_EQ((*error_status)["statusText"], "Internal Server Error");
  EXPECT_EQ((*error_status)["body"], "broken");
  // Names come out in lowercase and in order of arrival, and the two cookies stay separate pairs.
  // The value with non-ASCII bytes is emptied while its name stays. The last two pairs are added
  // by the server helper; 6 is the length of "broken".
  EXPECT_EQ((*error_status)["headers"],
            Json::parse(R"([["x-plain","ok\tvalue"],["x-bytes",""],["set-cookie","a=1"],["set-cookie","b=2"],)"
                        R"(["content-length","6"],["connection","close"]])"));
}

TEST_F(HttpPostTest, BodiesAreDecodedFromTheirCharsetOrByteOrderMark) {
  auto euc_kr = raw("POST", server.url("/euc-kr"));
  ASSERT_TRUE(euc_kr) << euc_kr.error();
  EXPECT_EQ((*euc_kr)["body"], "한글 수업");
  auto bom = raw("POST", server.url("/utf16-bom"));
  ASSERT_TRUE(bom) << bom.error();
  // The header of this reply says euc-kr, so the right text appears only if the byte-order mark
  // takes precedence.
  EXPECT_EQ((*bom)["body"], "한글");
}

TEST_F(HttpPostTest, TenRedirectsAreFollowedAndTheEleventhFails) {
  auto ten = raw("POST", server.url("/hop/10"));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ((*ten)["status"], 200);
  EXPECT_EQ((*ten)["url"], server.url("/hop/0"));
  // Eleven requests are the first post and the ten redirects after it.
  EXPECT_EQ(server.requests().size(), 11u);

  auto eleven = raw("POST", server.url("/hop/11"));
  ASSERT_FALSE(eleven);
  // The limit is hit while the final response is still being sought, so the error belongs to the
  // send stage. The multipart post below shares the limit and differs only in the command name at
  // the front.
  EXPECT_EQ(eleven.error(), "http_post_raw: send: too many redirects (more than 10)");

  auto multipart = post("http_post_multipart", Json{{"url", server.url("/hop/11")},
                                                    {"headers", Json::array()},
                                                    {"textParts", Json::array()},
                                                    {"fileParts", Json::array()}});
  ASSERT_FALSE(multipart);
  EXPECT_EQ(multipart.error(), "http_post_multipart: send: too many redirects (more than 10)");
}

TEST_F(HttpPostTest, RedirectsChangeToGetOnlyWhereTheWebDoes) {
  auto found =
      raw("POST", server.url("/see-other"), Json::array({Json::array({"Content-Type", "text/plain"})}), "aGk=");
  ASSERT_TRUE(found) << found.error();
  // After a 302 the POST continues as a GET without its body, so the echo is the method, a space
  // and nothing more. The Content-Type described that body and has to go with it.
  EXPECT_EQ((*found)["body"], "GET ");
  EXPECT_TRUE(server.requests().back().values("content-type").empty());

  auto temporary = raw("PATCH", server.url("/temporary"), Json::array(), "aGk=");
  ASSERT_TRUE(temporary) << temporary.error();
  // A 307 keeps both, here even for a method other than POST.
  EXPECT_EQ((*temporary)["body"], "PATCH hi");

  auto to_ftp = raw("POST", server.url("/to-ftp"));
  ASSERT_FALSE(to_ftp);
  // The first URL is valid, so the scheme has to be checked again at each redirect; checking the
  // arguments alone would let this one through.
  EXPECT_EQ(to_ftp.error(), "http_post_raw: send: redirect to a URL that is not http or https: ftp://127.0.0.1/file");
}

TEST_F(HttpPostTest, CredentialsFollowRedirectsOnlyWithinTheirOrigin) {
  // Both servers run on the same host and differ in their port, which is enough to make them
  // separate origins.
  Server other{answer_for};
  const Json headers =
      Json::array({Json::array({"Authorization", "Bearer s3cret"}), Json::array({"Cookie", "session=1"}),
                   Json::array({"Proxy-Authorization", "Basic eDp5"}), Json::array({"X-Class", "a"})});
  // Counts the values of all three credential headers, so 3 means that each was sent once and 0
  // that none was.
  const auto credentials = [](const tovanta::testing::ReceivedRequest& request) {
    return request.values("authorization").size() + request.values("cookie").size() +
           request.values("proxy-authorization").size();
  };

  auto away = raw("POST", server.url("/moved?to=" + other.url("/echo")), headers, "aGk=");
  ASSERT_TRUE(away) << away.error();
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(credentials(server.requests().at(0)), 3u);
  EXPECT_EQ(credentials(other.requests().at(0)), 0u);
  // Only the credentials are withheld from the other origin; an ordinary header travels on, and so
  // do method and body, because the redirect is a 307.
  EXPECT_EQ(other.requests().at(0).values("x-class"), std::vector<std::string>{"a"});
  EXPECT_EQ((*away)["body"], "POST hi");

  auto home = raw("POST", server.url("/moved?to=" + server.url("/echo")), headers, "aGk=");
  ASSERT_TRUE(home) << home.error();
  // The last request is the one after the redirect; the one before it went to "/moved" on the same
  // server.
  const auto landed = server.requests().back();
  EXPECT_EQ(landed.target, "/echo");
  EXPECT_EQ(landed.values("authorization"), std::vector<std::string>{"Bearer s3cret"});
  EXPECT_EQ(landed.values("cookie"), std::vector<std::string>{"session=1"});
  EXPECT_EQ(landed.values("proxy-authorization"), std::vector<std::string>{"Basic eDp5"});

  // A detour through another origin does not win them back; the multipart post keeps the same rule.
  const std::string detour = server.url("/moved?to=" + other.url("/moved?to=" + server.url("/echo")));
  // The hops go from the first server to the other and back. The last request reaches the origin
  // the credentials were meant for, yet must arrive without them: once dropped, they stay dropped
  // for the rest of the chain.
  auto back = post("http_post_multipart", Json{{"url", detour},
                                               {"headers", headers},
                                               {"textParts", Json::array({Json{{"name", "a"}, {"value", "b"}}})},
                                               {"fileParts", Json::array()}});
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(server.requests().back().target, "/echo");
  EXPECT_EQ(credentials(other.requests().back()), 0u);
  EXPECT_EQ(credentials(server.requests().back()), 0u);
}

TEST_F(HttpPostTest, ReplyOverSixtyFourMebibytesIsCutWhileArriving) {
  auto huge = raw("POST", server.url("/huge"));
  ASSERT_FALSE(huge);
  // 67108864 bytes are 64 MiB. The error names the body stage, since the head had already arrived
  // when the count went over.
  EXPECT_EQ(huge.error(), "http_post_raw: body: response body exceeds 67108864 bytes");
}

TEST_F(HttpPostTest, UnreachableOrInvalidHostsAreSendErrors) {
  // The scheme passes the argument check, so the space in the host only shows when the request is
  // made. Just the prefix is compared, which leaves the wording of the cause open.
  auto invalid_host = raw("POST", "https://exa mple.invalid/");
  ASSERT_FALSE(invalid_host);
  EXPECT_TRUE(invalid_host.error().starts_with("http_post_raw: send: ")) << invalid_host.error();

  // A port nobody listens on: the server's port after it is gone.
  std::string closed_url;
  {
    Server gone{answer_for};
    closed_url = gone.url("/echo");
  }
  auto refused = post(
      "http_post_multipart",
      Json{
          {"url", closed_url}, {"headers", Json::array()}, {"textParts", Json::array()}, {"fileParts", Json::array()}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("http_post_multipart: send: ")) << refused.error();
}

// libcurl's own transfer timers, shortened: a stalled head is a send failure, a stalled body a body failure. The
// loopback server serves one connection at a time, so each stall gets a server of its own.
TEST(HttpTransportTimeouts, HeadAndBodyStallsFailAtTheirStage) {
  using Scope = platform::HttpTransportRequest::TimeoutScope;
  const auto transport = platform::make_http_transport();
  // Runs one exchange against a server that stalls either before its head or in the middle of its
  // body. The future is shared because both the handler and the held connection wait on it. The
  // release has to come after the exchange, or there is no stall, and before the server is
  // destroyed, or its handler would still be waiting.
  auto stalled_exchange = [&](bool in_head, Scope scope) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    Server server([released, in_head](const tovanta::testing::ReceivedRequest&) {
      if (in_head) released.wait();
      // Promises 100 bytes and delivers the four of "part", so a client that has the head goes on
      // waiting for the rest.
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart");
    });
    server.hold_connections(released);
    platform::HttpTransportRequest request{.method = "POST", .url = server.url("/")};
    request.timeout = std::chrono::milliseconds(300);
    request.timeout_scope = scope;
    auto outcome = transport->exchange(request);
    release.set_value();
    return outcome;
  };

  // Both scopes have to report the same stall in the same way: the stage tells how far the reply
  // had come, not which timer ran out.
  for (auto scope : {Scope::head_then_body, Scope::whole_exchange}) {
    auto head = stalled_exchange(true, scope);
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().stage, platform::HttpTransportError::Stage::send);
    EXPECT_EQ(head.error().message, "operation timed out");
    auto body = stalled_exchange(false, scope);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().stage, platform::HttpTransportError::Stage::body);
    EXPECT_EQ(body.error().message, "operation timed out");
  }
}

}  // namespace
}  // namespace tovanta::commands
