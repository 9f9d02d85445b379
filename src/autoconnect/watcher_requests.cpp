/*
 * Sends the three classroom-service requests as blocking HTTP exchanges and turns each reply into
 * a record or one error text. Every reply passes through the same JSON envelope parser, then
 * through a reader for the record inside its data. The session refresh replaces the session key
 * and device id in the configuration, the token issue sends that key, and the target poll sends
 * the issued token as its bearer. Nothing is remembered here between calls, so the token, the last
 * revision and the configuration belong to the caller.
 */
#include "autoconnect/watcher_requests.h"

#include <fmt/format.h>

#include <charconv>

#include "core/json.h"

namespace tovanta::autoconnect {

namespace {

using platform::HttpHeaderList;
using platform::HttpTransportError;
using platform::HttpTransportRequest;
using platform::HttpTransportResponse;

// The envelope every reply comes in; `data` is kept as JSON for the request's own record.
struct ApiEnvelope {
  // Decides the outcome of the token and session requests; absent is treated like false.
  std::optional<bool> success;
  // A word in the JSON body, not the HTTP status; the target poll succeeds only on "success".
  std::optional<std::string> status;
  std::optional<std::string> message;
  // Left empty both when the key is missing and when it is null.
  std::optional<Json> data;
};

// Reads one field into `target`, keeping the first error.
class FieldReader {
 public:
  // Keeps a reference only, so the JSON object must outlive the reader.
  explicit FieldReader(const Json& object) : object_(object) {}
  template <class T>
  void required(T& target, std::string_view key) {
    // After the first error the later fields are not read and their targets keep the values they
    // had, so callers must check done() before using any of them.
    if (!error_.empty()) return;
    auto value = json::field<T>(object_, key);
    if (value) {
      target = std::move(*value);
    } else {
      error_ = std::move(value.error());
    }
  }
  template <class T>
  void optional(std::optional<T>& target, std::string_view key) {
    if (!error_.empty()) return;
    auto value = json::optional_field<T>(object_, key);
    if (value) {
      target = std::move(*value);
    } else {
      error_ = std::move(value.error());
    }
  }
  // Moves the error text out, so it is asked once, after the last field.
  Status done() { return error_.empty() ? Status{} : fail(std::move(error_)); }

 private:
  const Json& object_;
  std::string error_;
};

// Fails on text that does not parse, on a repeated key and on a top level that is not an object. A
// reply such as {"success":false,"message":"x","data":null} does parse, with no data, which lets
// the caller report "x".
Result<ApiEnvelope> parse_envelope(std::string_view body) {
  auto parsed = parse_json(body, DuplicateKeys::reject);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_object()) return fail(json::invalid_type(*parsed, "struct ApiEnvelope"));
  ApiEnvelope envelope;
  FieldReader reader(*parsed);
  reader.optional(envelope.success, "success");
  reader.optional(envelope.status, "status");
  reader.optional(envelope.message, "message");
  if (auto status = reader.done(); !status) return fail(status.error());
  if (auto data = parsed->find("data"); data != parsed->end() && !data->is_null()) {
    if (!data->is_object()) return fail(json::invalid_type(*data, "a map"));
    // Copied, since the parsed document ends with this function.
    envelope.data = *data;
  }
  return envelope;
}

struct TokenIssueResponse {
  std::string token;  // the "preclass-autoconnect" one; empty when missing
  // Tells a missing entry from one whose token is an empty string.
  bool found = false;
  std::optional<std::uint64_t> refresh_after_ms;
};

// Every entry must be an object with a token and an audience, so one malformed entry fails the
// whole reply even when the wanted token came before it.
Result<TokenIssueResponse> parse_token_data(const Json& data) {
  TokenIssueResponse out;
  Json tokens;
  FieldReader reader(data);
  reader.required(tokens, "tokens");
  reader.optional(out.refresh_after_ms, "refreshAfterMs");
  if (auto status = reader.done(); !status) return fail(status.error());
  if (!tokens.is_array()) return fail(json::invalid_type(tokens, "a sequence"));
  for (const auto& issued : tokens) {
    if (!issued.is_object()) return fail(json::invalid_type(issued, "struct IssuedToken"));
    std::string token, audience;
    FieldReader item(issued);
    item.required(token, "token");
    item.required(audience, "audience");
    if (auto status = item.done(); !status) return fail(status.error());
    // The first matching audience wins; later ones are checked for form but not taken.
    if (!out.found && audience == "preclass-autoconnect") {
      out.token = std::move(token);
      out.found = true;
    }
  }
  return out;
}

// A missing target is accepted even when shouldJoin is true, so the caller must look at both. When
// a target is there, it needs a roomCode, while hostName may be absent.
Result<TargetResponse> parse_target_data(const Json& data) {
  TargetResponse out;
  std::optional<Json> target;
  FieldReader reader(data);
  reader.required(out.revision, "revision");
  reader.required(out.should_join, "shouldJoin");
  reader.optional(target, "target");
  reader.optional(out.poll_after_ms, "pollAfterMs");
  if (auto status = reader.done(); !status) return fail(status.error());
  if (target) {
    if (!target->is_object()) return fail(json::invalid_type(*target, "struct TargetRoom"));
    TargetRoom room;
    FieldReader fields(*target);
    fields.required(room.room_code, "roomCode");
    fields.optional(room.host_name, "hostName");
    if (auto status = fields.done(); !status) return fail(status.error());
    out.target = std::move(room);
  }
  return out;
}

HttpTransportRequest request(std::string method, std::string url, HttpHeaderList headers, std::string body = {}) {
  HttpTransportRequest out{.method = std::move(method), .url = std::move(url), .headers = std::move(headers)};
  out.body = std::move(body);
  out.timeout = kWatcherHttpTimeout;
  // The head and the body each get the full timeout, so one call can block for longer than 15
  // seconds.
  out.timeout_scope = HttpTransportRequest::TimeoutScope::head_then_body;
  return out;
}

// The x-www-form-urlencoded form of one key or value.
std::string form_encode(std::string_view text) {
  std::string out;
  // The bytes must be unsigned: a UTF-8 byte such as 0xC3 would be negative as a signed char and
  // would not print as two hex digits. For example, "a b+é" becomes "a+b%2B%C3%A9".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      // A literal plus sign takes the last branch and becomes %2B, so it cannot be mistaken for a
      // space.
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Adds one pair to the URL's query, before any fragment.
std::string with_query_pair(std::string url, std::string_view key, std::string_view value) {
  std::string fragment;
  // The fragment is cut off first and put back last, because a pair added after the "#" would not
  // be part of the query. With lastRevision=7, "/t?a=1#f" becomes "/t?a=1&lastRevision=7#f".
  if (const auto hash = url.find('#'); hash != std::string::npos) {
    fragment = url.substr(hash);
    url.erase(hash);
  }
  const auto question = url.find('?');
  // No "?" yet means one is added, a "?" at the very end needs no separator, and a query that
  // already has text gets "&".
  if (question == std::string::npos) {
    url += '?';
  } else if (question + 1 < url.size()) {
    url += '&';
  }
  return url + form_encode(key) + "=" + form_encode(value) + fragment;
}

// Compares names byte for byte and returns the first match. The pointer refers into `headers` and
// lasts only as long as that list.
const std::string* header_value(const HttpHeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return &value;
  }
  return nullptr;
}

// The reply's Content-Type when it is plain visible text, else "-".
std::string content_type_text(const HttpHeaderList& headers) {
  const std::string* value = header_value(headers, "content-type");
  if (value == nullptr) return "-";
  // One control or non-ASCII byte discards the whole value, which keeps line breaks out of the
  // error text.
  for (unsigned char c : *value) {
    if (!(c == '\t' || (c >= 0x20 && c < 0x7F))) return "-";
  }
  return *value;
}

// "Some(N)" when the reply declares its exact length, else "None" (a chunked reply, for one).
std::string content_length_text(const HttpHeaderList& headers) {
  const std::string* value = header_value(headers, "content-length");
  if (value == nullptr || value->empty()) return "None";
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  // The whole value must be one number that fits 64 bits: "12" gives "Some(12)", while "12, 12",
  // "+5" and an overflowing number give "None".
  if (error != std::errc() || end != value->data() + value->size()) return "None";
  return fmt::format("Some({})", length);
}

}  // namespace

// The request paths begin with "/", so trimming keeps the joined URL from having a double slash;
// "a//" gives "a", and a base of slashes alone gives an empty string.
std::string trim_base_url(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

Result<PreclassToken> issue_preclass_token(const WatcherClient& client, const WatcherConfig& config) {
  Json body = Json::object();
  body["accountKind"] = config.account_kind;
  body["deviceId"] = config.device_id;
  body["schoolCode"] = config.school_code;
  body["scopes"] = Json::array({"preclass-banner", "preclass-autoconnect"});
  body["sessionKey"] = config.session_key;
  // A missing user name is sent as null, not left out.
  body["userName"] = config.user_name ? Json(*config.user_name) : Json();
  auto reply = client.transport.exchange(
      request("POST", trim_base_url(config.license_base_url) + "/student/preclass/token",
              {{"X-Device-Id", config.device_id}, {"Content-Type", "application/json"}}, json_text(body)));
  if (!reply) {
    // A failure at the body stage means that a response head had arrived, so it is reported as an
    // unreadable response rather than a failed request.
    if (reply.error().stage == HttpTransportError::Stage::body) {
      return fail(fmt::format("token issue response parse failed: {}", reply.error().message));
    }
    return fail(fmt::format("token issue request failed: {}", reply.error().message));
  }
  // The status code is not looked at: a refusal comes as an envelope like any other reply.
  auto envelope = parse_envelope(reply->body);
  // A placeholder whose empty text is never reported: the check below uses data's error only when
  // the envelope had data to parse.
  Result<TokenIssueResponse> data = fail("");
  if (envelope && envelope->data) data = parse_token_data(*envelope->data);
  if (!envelope || (envelope->data && !data)) {
    return fail(fmt::format("token issue response parse failed: {}", envelope ? data.error() : envelope.error()));
  }
  // Checked after parsing, so data of the wrong form is reported as a parse failure even in a
  // refusal. A reply without "success" is refused too.
  if (envelope->success != true) return fail(envelope->message.value_or("token issue failed"));
  if (!envelope->data) return fail("token issue response missing data");
  if (!data->found) return fail("preclass-autoconnect token missing");
  const WideMs lifetime = data->refresh_after_ms.value_or(kDefaultTokenLifetimeMs);
  // The clock value is widened before the addition, so a huge refreshAfterMs cannot wrap the
  // deadline into the past. At time 1,000,000 with no refreshAfterMs the deadline is 1,600,000.
  return PreclassToken{std::move(data->token), WideMs(now_unix_ms(client.files)) + lifetime};
}

// Needs a non-empty school name and user name and fails before sending anything without them.
// `config` stays untouched until the reply has passed every check.
Status refresh_student_session(const WatcherClient& client, WatcherConfig& config) {
  if (!config.school_name || config.school_name->empty()) return fail("schoolName missing for watcher session refresh");
  if (!config.user_name || config.user_name->empty()) return fail("userName missing for watcher session refresh");
  OrderedJson body = OrderedJson::object();
  body["schoolName"] = *config.school_name;
  body["userName"] = *config.user_name;
  body["studentGrade"] = config.grade;
  body["studentClass"] = config.class_num;
  // Sent as a string, with "0" for a missing or empty number.
  body["studentNumber"] =
      config.student_number && !config.student_number->empty() ? *config.student_number : std::string("0");
  body["deviceId"] = config.device_id;
  // The two NEIS codes are left out of the body when unset, unlike the null user name of the token
  // request.
  if (config.neis_office_code) body["neisOfficeCode"] = *config.neis_office_code;
  if (config.neis_school_code) body["neisSchoolCode"] = *config.neis_school_code;
  auto reply = client.transport.exchange(
      request("POST", trim_base_url(config.license_base_url) + "/student/session",
              {{"X-Device-Id", config.device_id}, {"Content-Type", "application/json"}}, json_text(body)));
  if (!reply) {
    if (reply.error().stage == HttpTransportError::Stage::body) {
      return fail(fmt::format("student session refresh response parse failed: {}", reply.error().message));
    }
    return fail(fmt::format("student session refresh request failed: {}", reply.error().message));
  }
  auto envelope = parse_envelope(reply->body);
  std::string session_key, device_id;
  // Starts as success and stays so without data, which lets the refusal message or the
  // missing-data error below be reported instead of a parse failure.
  Status data;
  if (envelope && envelope->data) {
    FieldReader reader(*envelope->data);
    reader.required(session_key, "sessionKey");
    reader.required(device_id, "deviceId");
    data = reader.done();
  }
  if (!envelope || !data) {
    return fail(
        fmt::format("student session refresh response parse failed: {}", envelope ? data.error() : envelope.error()));
  }
  if (envelope->success != true) return fail(envelope->message.value_or("student session refresh failed"));
  if (!envelope->data) return fail("student session refresh response missing data");
  config.session_key = std::move(session_key);
  config.device_id = std::move(device_id);
  // The new values are already in `config` here, so a failed write returns an error while the
  // caller's copy holds the new session.
  return write_watcher_config(client.files, config);
}

Result<TargetResponse> fetch_preclass_target(const WatcherClient& client, const WatcherConfig& config,
                                             std::string_view token, const std::optional<std::string>& last_revision) {
  std::string url = trim_base_url(config.proxy_base_url) + "/preclass/target";
  // An unset or empty revision leaves the parameter out.
  if (last_revision && !last_revision->empty()) url = with_query_pair(std::move(url), "lastRevision", *last_revision);
  auto reply = client.transport.exchange(request(
      "GET", std::move(url), {{"Authorization", "Bearer " + std::string(token)}, {"X-Device-Id", config.device_id}}));
  // Only failures before the body end here; a body failure still carries the status and headers
  // that are used below.
  if (!reply && reply.error().stage != HttpTransportError::Stage::body) {
    return fail(fmt::format("target request failed: {}", reply.error().message));
  }
  const std::uint16_t status = reply ? reply->status : reply.error().status;
  // Tested before the body is looked at, so a 401 gives exactly this text even when its body is
  // unreadable or is not an envelope.
  if (status == 401) return fail("unauthorized");
  const HttpHeaderList& headers = reply ? reply->headers : reply.error().headers;
  if (!reply) {
    return fail(fmt::format("target response body read failed: status={} contentType={} contentLength={} error={}",
                            status, content_type_text(headers), content_length_text(headers), reply.error().message));
  }
  auto envelope = parse_envelope(reply->body);
  Result<TargetResponse> data = fail("");
  if (envelope && envelope->data) data = parse_target_data(*envelope->data);
  if (!envelope || (envelope->data && !data)) {
    return fail(
        fmt::format("target response parse failed: status={} contentType={} contentLength={} bodyBytes={} error={}",
                    status, content_type_text(headers), content_length_text(headers), reply->body.size(),
                    envelope ? data.error() : envelope.error()));
  }
  // An absent status word fails as well, with the reply's own message when it has one.
  if (envelope->status != "success") return fail(envelope->message.value_or("target request failed"));
  if (!envelope->data) return fail("target response missing data");
  return std::move(*data);
}

}  // namespace tovanta::autoconnect
