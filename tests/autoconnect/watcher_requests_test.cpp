// The watcher's requests against a scripted HTTP server on loopback: what each request sends, and how every reply
// becomes a result or exactly one error text.

#include "autoconnect/watcher_requests.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "app/startup_support.h"
#include "fakes/loopback_http_server.h"
#include "platform/linux/http/curl_http_transport.h"

namespace tovanta::autoconnect {
namespace {

using testing::LoopbackHttpServer;

// The body goes out as given, whatever the content type says, so the HTML error pages are built
// here too. Only 200 gets the reason "OK"; other codes get the word "Status". The rows that expect
// contentLength=Some(47) or Some(24) rely on a reply built here carrying a Content-Length, unlike
// one from chunked_reply.
std::string json_reply(int status, std::string_view body, std::string_view content_type = "application/json") {
  return LoopbackHttpServer::response(status, status == 200 ? "OK" : "Status", body,
                                      {{"Content-Type", std::string(content_type)}});
}

// Writes the whole response by hand as one chunk and the closing zero chunk, with no
// Content-Length, which is how a row gets contentLength=None. The chunk size is in hex: "oops"
// becomes "4", the four bytes, then "0". The body must not be empty, because a first chunk of size
// 0 would already end the message.
std::string chunked_reply(int status, std::string_view body, std::string_view content_type) {
  return fmt::format(
      "HTTP/1.1 {} Status\r\nContent-Type: {}\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "{:x}\r\n{}\r\n0\r\n\r\n",
      status, content_type, body.size(), body);
}

// Flattens the token and its deadline into one line so that a row can hold the expected result as
// plain text. The deadline is absolute Unix time in milliseconds, not a lifetime.
std::string describe(const PreclassToken& token) {
  const auto deadline = token.refresh_deadline_ms;
  return fmt::format("token {} until {}", token.token, static_cast<std::uint64_t>(deadline));
}

// Absent optionals stay visible in the text: no target reads "none", a target without a host name
// reads "B@-", and a missing poll interval reads "poll -". A row can therefore tell an absent
// value from an empty or zero one.
std::string describe(const TargetResponse& r) {
  std::string target = "none";
  if (r.target) target = r.target->room_code + "@" + r.target->host_name.value_or("-");
  return fmt::format("revision {} join {} target {} poll {}", r.revision, r.should_join, target,
                     r.poll_after_ms ? std::to_string(*r.poll_after_ms) : "-");
}

// Member order matters here. The mutex and the reply come before the server, whose handler uses
// both, so they exist before it can be called and are destroyed after it. The transport and the
// home directory likewise come before the client that is built from them.
class WatcherRequests : public ::testing::Test {
 protected:
  testing::TempHome home{"watcher-requests"};
  std::mutex mutex;
  std::string reply;
  // The handler ignores the request and returns whatever reply was set last, so one server can
  // play every endpoint. The lock keeps a reply from being read while set_reply replaces it.
  LoopbackHttpServer server{[this](const testing::ReceivedRequest&) {
    std::lock_guard lock(mutex);
    return reply;
  }};
  std::unique_ptr<platform::HttpTransport> transport = platform::make_http_transport();
  WatcherClient client{*transport, home.files()};

  // A fixed clock makes the token deadlines exact: with refreshAfterMs 0 the deadline is
  // 1700000000000 itself, and with the default lifetime it is 600000 ms later, 1700000600000.
  void SetUp() override { home.clock->set_unix_time_ms(1'700'000'000'000); }

  // Returns a fresh, fully filled configuration on each call, so a row's change can't leak into
  // the next row. The two base URLs share the loopback server but differ in path, /license and
  // /proxy, which lets the request line show which base a call used.
  WatcherConfig config() const {
    WatcherConfig c;
    c.enabled = true;
    c.school_code = "S1";
    c.grade = "3";
    c.class_num = "2";
    c.school_name = "Hanbit";
    c.user_name = "Minji";
    c.student_number = "17";
    c.neis_office_code = "B10";
    c.neis_school_code = "7010";
    c.session_key = "sk";
    c.device_id = "dev-1";
    c.license_base_url = server.url("/license");
    c.proxy_base_url = server.url("/proxy");
    c.poll_interval_ms = 5000;
    c.launch_app_on_room_found = true;
    return c;
  }
  // Must run before the call under test; the reply stays in force for every later request until it
  // is replaced.
  void set_reply(std::string next) {
    std::lock_guard lock(mutex);
    reply = std::move(next);
  }
};

enum class Call { token, session, target };

// One row of the table. The fields from request_line on have defaults, so a row that only cares
// about the outcome can stop after it.
struct Case {
  std::string name;
  Call call;
  std::function<void(WatcherConfig&)> change;  // to the configuration
  // The complete HTTP response text, status line and headers included, not just a body. This is
  // what lets a row send a malformed or truncated response.
  std::string reply;
  // A text ending in ": " or "error=" is compared as a prefix only; any other text must match in
  // full, including the empty one.
  std::string outcome;            // the error text, or the result described
  std::string request_line = "";  // "METHOD target" of the request sent; empty: not checked
  std::string request_body = "";  // empty: not checked; "-": nothing was sent
  // Read by the target rows only. Without it the request has no query; "r 1&=/한" must arrive as
  // r+1%26%3D%2F%ED%95%9C, with the space as a plus and the rest percent-encoded by UTF-8 byte.
  std::optional<std::string> last_revision = std::nullopt;
};

// The order is deliberate test data: the banner token comes first and two autoconnect tokens
// follow. The expected "a1" shows that the choice goes by audience and that the first match wins.
const std::string kTokens =
    R"({"success":true,"data":{"tokens":[{"token":"b","audience":"preclass-banner"},)"
    R"({"token":"a1","audience":"preclass-autoconnect"},{"token":"a2","audience":"preclass-autoconnect"}]}})";
const std::string kTarget = R"({"status":"success","data":{"revision":"r2","shouldJoin":true,)"
                            R"("target":{"roomCode":"A-1","hostName":"Ms. Kim"},"pollAfterMs":500}})";

TEST_F(WatcherRequests, RepliesTable) {
  const auto none = [](WatcherConfig&) {};
  // Compared as exact text, so the order of the keys and of the scopes counts as well as the
  // values.
  const std::string token_body =
      R"({"accountKind":"student","deviceId":"dev-1","schoolCode":"S1","scopes":["preclass-banner",)"
      R"("preclass-autoconnect"],"sessionKey":"sk","userName":"Minji"})";
  // The three calls judge success differently. A token issue needs "success":true, and
  // "status":"success" alone fails, while the target poll accepts "status":"success" even beside
  // "success":false. For tokens and targets a message in a refused reply becomes the error text,
  // even an empty one in the token row, and a fixed text stands in when there is no message. HTTP
  // 401 on the target poll gives "unauthorized" before the body matters.
  const std::vector<Case> cases{
      // The token issue.
      {"token: banner then autoconnect, default lifetime", Call::token, none, json_reply(200, kTokens),
       "token a1 until 1700000600000", "POST /license/student/preclass/token", token_body},
      {"token: base URL with trailing slashes", Call::token, [](WatcherConfig& c) { c.license_base_url += "//"; },
       json_reply(200, kTokens), "token a1 until 1700000600000", "POST /license/student/preclass/token"},
      {"token: refreshAfterMs given", Call::token, none,
       json_reply(
           200,
           R"({"success":true,"data":{"refreshAfterMs":0,"tokens":[{"token":"t","audience":"preclass-autoconnect"}]}})"),
       "token t until 1700000000000"},
      {"token: refreshAfterMs null", Call::token, none,
       json_reply(
           200,
           R"({"success":true,"data":{"refreshAfterMs":null,"tokens":[{"token":"t","audience":"preclass-autoconnect"}]}})"),
       "token t until 1700000600000"},
      {"token: userName absent is null, empty kept", Call::token, [](WatcherConfig& c) { c.user_name.reset(); },
       json_reply(200, kTokens), "token a1 until 1700000600000", "",
       R"({"accountKind":"student","deviceId":"dev-1","schoolCode":"S1","scopes":["preclass-banner",)"
       R"("preclass-autoconnect"],"sessionKey":"sk","userName":null})"},
      {"token: only the banner token", Call::token, none,
       json_reply(200, R"({"success":true,"data":{"tokens":[{"token":"b","audience":"preclass-banner"}]}})"),
       "preclass-autoconnect token missing"},
      {"token: status success without success true", Call::token, none,
       json_reply(200, R"({"status":"success","message":"not yet","data":{"tokens":[]}})"), "not yet"},
      {"token: no success and no message", Call::token, none, json_reply(200, R"({"status":"success"})"),
       "token issue failed"},
      {"token: HTTP 500 with a message", Call::token, none,
       json_reply(500, R"({"success":false,"message":"session expired"})"), "session expired"},
      {"token: empty message", Call::token, none, json_reply(500, R"({"success":false,"message":""})"), ""},
      {"token: no data", Call::token, none, json_reply(200, R"({"success":true,"data":null})"),
       "token issue response missing data"},
      {"token: a token without audience", Call::token, none,
       json_reply(200, R"({"success":true,"data":{"tokens":[{"token":"t"}]}})"),
       "token issue response parse failed: missing field `audience`"},
      {"token: duplicate key", Call::token, none, json_reply(200, R"({"success":true,"success":true})"),
       "token issue response parse failed: duplicate key `success`"},
      {"token: not JSON", Call::token, none, json_reply(502, "<html>bad gateway</html>", "text/html"),
       "token issue response parse failed: "},
      {"token: device id with a line feed is refused", Call::token, [](WatcherConfig& c) { c.device_id = "dev\n1"; },
       json_reply(200, kTokens), "token issue request failed: invalid header: a name or value contains CR, LF or NUL",
       "", "-"},
      {"token: nothing listens", Call::token, [](WatcherConfig& c) { c.license_base_url = "http://127.0.0.1:1"; },
       json_reply(200, kTokens), "token issue request failed: ", "", "-"},

      // The session refresh.
      {"session: new key and device", Call::session, none,
       json_reply(200, R"({"success":true,"data":{"sessionKey":"sk2","deviceId":"dev-2","extra":1}})"),
       "session sk2 dev-2", "POST /license/student/session",
       R"({"schoolName":"Hanbit","userName":"Minji","studentGrade":"3","studentClass":"2","studentNumber":"17",)"
       R"("deviceId":"dev-1","neisOfficeCode":"B10","neisSchoolCode":"7010"})"},
      {"session: empty number, absent office code, empty school code", Call::session,
       [](WatcherConfig& c) {
         // An empty student number is sent as "0", not as an empty string.
         c.student_number = "";
         // An absent office code drops its key from the body, whereas the empty school code set
         // next is still sent as "". The token request differs: there an absent userName is sent
         // as null.
         c.neis_office_code.reset();
         c.neis_school_code = "";
       },
       json_reply(200, R"({"success":true,"data":{"sessionKey":"k","deviceId":"d"}})"), "session k d", "",
       R"({"schoolName":"Hanbit","userName":"Minji","studentGrade":"3","studentClass":"2","studentNumber":"0",)"
       R"("deviceId":"dev-1","neisSchoolCode":""})"},
      {"session: schoolName missing", Call::session, [](WatcherConfig& c) { c.school_name = ""; }, "",
       "schoolName missing for watcher session refresh", "", "-"},
      {"session: userName missing", Call::session, [](WatcherConfig& c) { c.user_name.reset(); }, "",
       "userName missing for watcher session refresh", "", "-"},
      {"session: refused", Call::session, none, json_reply(403, R"({"success":null})"),
       "student session refresh failed"},
      {"session: no data", Call::session, none, json_reply(200, R"({"success":true})"),
       "student session refresh response missing data"},
      {"session: reply without deviceId", Call::session, none,
       json_reply(200, R"({"success":true,"data":{"sessionKey":"k"}})"),
       "student session refresh response parse failed: missing field `deviceId`"},

      // The target poll.
      {"target: a room to join", Call::target, none, json_reply(200, kTarget),
       "revision r2 join true target A-1@Ms. Kim poll 500", "GET /proxy/preclass/target", "", ""},
      {"target: revision in the query", Call::target, none, json_reply(200, kTarget),
       "revision r2 join true target A-1@Ms. Kim poll 500",
       "GET /proxy/preclass/target?lastRevision=r+1%26%3D%2F%ED%95%9C", "", "r 1&=/한"},
      {"target: base with a query", Call::target,
       [](WatcherConfig& c) { c.proxy_base_url = c.proxy_base_url + "?k=v"; }, json_reply(200, kTarget),
       "revision r2 join true target A-1@Ms. Kim poll 500", "GET /proxy?k=v/preclass/target&lastRevision=r1", "", "r1"},
      {"target: success false but status success", Call::target, none,
       json_reply(200,
                  R"({"success":false,"status":"success","data":{"revision":"r","shouldJoin":false,"target":null}})"),
       "revision r join false target none poll -"},
      {"target: no hostName", Call::target, none,
       json_reply(200, R"({"status":"success","data":{"revision":"r","shouldJoin":true,"target":{"roomCode":"B"}}})"),
       "revision r join true target B@- poll -"},
      {"target: 401 whatever the body", Call::target, none, json_reply(401, "<html>no</html>", "text/html"),
       "unauthorized"},
      {"target: unauthorized message", Call::target, none,
       json_reply(200, R"({"status":"error","message":"unauthorized"})"), "unauthorized"},
      {"target: 403 envelope without status", Call::target, none, json_reply(403, R"({"success":false})"),
       "target request failed"},
      {"target: 403 with a message", Call::target, none, json_reply(403, R"({"message":"forbidden"})"), "forbidden"},
      {"target: no data", Call::target, none, json_reply(200, R"({"status":"success"})"),
       "target response missing data"},
      {"target: no revision", Call::target, none, json_reply(200, R"({"status":"success","data":{"shouldJoin":true}})"),
       "target response parse failed: status=200 contentType=application/json contentLength=Some(47) bodyBytes=47 "
       "error=missing field `revision`"},
      {"target: no shouldJoin", Call::target, none, json_reply(200, R"({"status":"success","data":{"revision":"r"}})"),
       "target response parse failed: status=200 contentType=application/json contentLength=Some(44) bodyBytes=44 "
       "error=missing field `shouldJoin`"},
      {"target: HTML error page", Call::target, none,
       json_reply(502, "<html>bad gateway</html>", "text/html; charset=utf-8"),
       "target response parse failed: status=502 contentType=text/html; charset=utf-8 contentLength=Some(24) "
       "bodyBytes=24 error=last read: '<' at line 1 column 2"},
      {"target: chunked page, content type not plain text", Call::target, none,
       chunked_reply(500, "oops", "text/pl\xC3\xA4in"),
       "target response parse failed: status=500 contentType=- contentLength=None bodyBytes=4 "
       "error=last read: 'o' at line 1 column 2"},
      {"target: body cut short", Call::target, none,
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n{\"status\"",
       "target response body read failed: status=200 contentType=- contentLength=Some(100) error="},
      {"target: token with a line feed is refused", Call::target, none, json_reply(200, kTarget),
       "target request failed: invalid header: a name or value contains CR, LF or NUL", "", "-"},
  };
  // All rows share one fixture, so the server's request log and the stored configuration carry
  // over from row to row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_reply(c.reply);
    WatcherConfig configuration = config();
    c.change(configuration);
    // The log keeps growing, so each row is judged by the change in its length, not by the length
    // itself.
    const std::size_t before = server.requests().size();
    // Taken before the call because a successful refresh overwrites the configuration: the request
    // carries dev-1 while device_id already reads dev-2 afterwards.
    const std::string device_sent = configuration.device_id;
    std::string outcome;
    switch (c.call) {
      case Call::token: {
        auto token = issue_preclass_token(client, configuration);
        outcome = token ? describe(*token) : token.error();
        break;
      }
      case Call::session: {
        // The new key and device id are written into the configuration passed in, so the outcome
        // is read from there and not from the returned value.
        auto refreshed = refresh_student_session(client, configuration);
        outcome =
            refreshed ? "session " + configuration.session_key + " " + configuration.device_id : refreshed.error();
        if (refreshed) {
          // A refresh must also save the configuration. Both the read result and the value inside
          // it have to be present before the double dereference below. As the second successful
          // row follows the first in the same home, its key "k" must replace the stored "sk2".
          auto stored = read_watcher_config(home.files());
          ASSERT_TRUE(stored && *stored);
          EXPECT_EQ((*stored)->session_key, configuration.session_key);
        }
        break;
      }
      case Call::target: {
        // The row's name selects the malformed token, so renaming that row changes what is sent.
        // The token row with the same words takes another branch of the switch and isn't affected.
        const bool bad_token = c.name.find("line feed") != std::string::npos;
        auto target = fetch_preclass_target(client, configuration, bad_token ? "t\nX-Evil: 1" : "tok", c.last_revision);
        outcome = target ? describe(*target) : target.error();
        break;
      }
    }
    // These endings mark errors whose tail comes from the transport or the parser. The tail isn't
    // compared, but it must not be empty, hence the size check.
    if (c.outcome.ends_with(": ") || c.outcome.ends_with("error=")) {
      EXPECT_TRUE(outcome.starts_with(c.outcome) && outcome.size() > c.outcome.size()) << outcome;
    } else {
      EXPECT_EQ(outcome, c.outcome);
    }
    // Kept in a local because the reference to the last request, taken below, points into it.
    const auto requests = server.requests();
    // The rest of the loop must be skipped here: with nothing sent, the last logged request would
    // belong to an earlier row.
    if (c.request_body == "-") {
      EXPECT_EQ(requests.size(), before);
      continue;
    }
    // Exactly one request per call, so a silent retry would fail the row. It has to be an ASSERT,
    // since back() on an empty list is undefined.
    ASSERT_EQ(requests.size(), before + 1);
    const auto& sent = requests.back();
    if (!c.request_line.empty()) {
      EXPECT_EQ(sent.method + " " + sent.target, c.request_line);
    }
    // The content type is checked only in rows that state a body. An empty request_body means "not
    // checked", so it can't express that a body must be absent.
    if (!c.request_body.empty()) {
      EXPECT_EQ(sent.body, c.request_body);
      EXPECT_EQ(sent.values("content-type"), std::vector<std::string>{"application/json"});
    }
    // Comparing with a one-element list also proves that the header was sent once and not
    // repeated.
    EXPECT_EQ(sent.values("x-device-id"), std::vector<std::string>{device_sent});
    if (c.call == Call::target) {
      EXPECT_EQ(sent.values("authorization"), std::vector<std::string>{"Bearer tok"});
    }
  }
}

TEST(TrimBaseUrl, DropsEveryTrailingSlash) {
  EXPECT_EQ(trim_base_url("https://a.example/api///"), "https://a.example/api");
  EXPECT_EQ(trim_base_url("https://a.example"), "https://a.example");
  // Nothing but slashes trims down to an empty string.
  EXPECT_EQ(trim_base_url("///"), "");
}

}  // namespace
}  // namespace tovanta::autoconnect
