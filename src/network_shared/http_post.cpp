/*
 * Sends raw and multipart HTTP posts and turns the transport's answer into one reply record. The
 * raw post runs from checks to reply in a single blocking call. The multipart post is split: a
 * prepare step builds the request along with the facts about what is sent, the caller obtains the
 * transport's outcome, and a finish step merges those facts into the reply. Both routes share the
 * header rules, timeout length, redirect limit and response conversion, and both hand failures
 * back as text.
 */
#include "network_shared/http_post.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/base64.h"
#include "core/log.h"
#include "core/text.h"
#include "network_shared/response_text.h"

namespace tovanta::network {
namespace {

constexpr std::string_view kHttpPostTarget = "Tovanta::commands::network";
constexpr std::chrono::seconds kTimeout{60};
constexpr unsigned kMaxRedirects = 10;

std::string transport_error_text(PostCommand command, const platform::HttpTransportError& error) {
  using Stage = platform::HttpTransportError::Stage;
  // Puts the command and the failing stage before the transport's own message, as in
  // "http_post_raw: send: <message>"; a stage other than client or send is shown as body.
  const std::string_view stage = error.stage == Stage::client ? "client" : error.stage == Stage::send ? "send" : "body";
  return fmt::format("{}: {}: {}", command_name(command), stage, error.message);
}

// Status, reason phrase, final URL, header pairs and the decoded body; the sent-side facts are left to the caller.
HttpPostResponse response_from(platform::HttpTransportResponse received) {
  HttpPostResponse response;
  response.status = received.status;
  response.status_text = std::string(reason_phrase(received.status));
  response.url = std::move(received.final_url);
  std::optional<std::string_view> content_type;
  for (const auto& [name, value] : received.headers) {
    // The first content-type header wins, and the name is compared exactly, so only a lower-case
    // name counts. The view points into received.headers, which must stay untouched until the body
    // is decoded, and it holds the raw value, not the visible form put in the reply.
    if (!content_type && name == "content-type") content_type = value;
    response.headers.emplace_back(name, visible_header_value(value));
  }
  response.body = decode_body_text(content_type, received.body);
  return response;
}

// "[(\"a\", 3), (\"b\", 0)]"
std::string debug_pairs(const std::vector<NamedLength>& pairs) {
  std::string out = "[";
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("({}, {})", text::debug_quote(pairs[i].first), pairs[i].second);
  }
  return out + "]";
}

// Uses [name, length] arrays rather than an object so that parts sharing a name all survive: two
// parts "a" of 3 and 0 bytes give [["a",3],["a",0]].
OrderedJson pairs_json(const std::vector<NamedLength>& pairs) {
  OrderedJson list = OrderedJson::array();
  for (const auto& [name, length] : pairs) list.push_back(OrderedJson::array({name, length}));
  return list;
}

}  // namespace

OrderedJson to_ordered_json(const HttpPostResponse& response) {
  OrderedJson headers = OrderedJson::array();
  for (const auto& [name, value] : response.headers) headers.push_back(OrderedJson::array({name, value}));
  OrderedJson json;
  json["status"] = response.status;
  json["statusText"] = response.status_text;
  json["url"] = response.url;
  json["headers"] = std::move(headers);
  json["body"] = response.body;
  json["decodedBodyLen"] = response.decoded_body_len;
  json["textPartNames"] = response.text_part_names;
  json["textPartValueLens"] = pairs_json(response.text_part_value_lens);
  json["filePartLens"] = pairs_json(response.file_part_lens);
  json["sentContentType"] = response.sent_content_type;
  json["sentBodyLen"] = response.sent_body_len;
  return json;
}

Result<HttpPostResponse> http_post_raw_blocking(const platform::HttpTransport& transport, std::string_view method,
                                                std::string_view url, const std::vector<HeaderPair>& headers,
                                                std::string_view body_base64) {
  // The checks that need no network come first, so a bad URL, method or Base64 body fails before
  // the transport is called.
  if (auto checked = check_http_url(url); !checked) return fail(checked.error());
  if (!is_http_token(method)) return fail("http_post_raw: bad method: invalid HTTP method");
  auto body = base64_decode(body_base64);
  if (!body) return fail("http_post_raw: invalid base64: " + body.error());

  platform::HttpTransportRequest request;
  request.method = std::string(method);
  request.url = std::string(url);
  request.timeout = kTimeout;
  request.timeout_scope = platform::HttpTransportRequest::TimeoutScope::head_then_body;
  request.max_redirects = kMaxRedirects;
  if (auto applied = apply_caller_headers(PostCommand::raw, headers, request.headers); !applied)
    return fail(applied.error());
  request.body = std::move(*body);

  auto received = transport.exchange(request);
  if (!received) return fail(transport_error_text(PostCommand::raw, received.error()));
  HttpPostResponse response = response_from(std::move(*received));
  // Reads the size from the request because the decoded bytes were moved there. Both lengths are
  // equal, as the decoded Base64 is the whole body; the part lists and the sent content type stay
  // empty.
  response.decoded_body_len = response.sent_body_len = request.body.size();
  return response;
}

Result<PreparedMultipart> prepare_http_post_multipart(std::string_view url, const std::vector<HeaderPair>& headers,
                                                      const std::vector<HttpMultipartTextPart>& texts,
                                                      const std::vector<HttpMultipartFilePart>& files) {
  if (auto checked = check_http_url(url); !checked) return fail(checked.error());
  PreparedMultipart prepared;
  HttpPostResponse& sent = prepared.sent;
  // Lengths are in bytes, not characters, and a repeated name gets an entry per part.
  for (const auto& part : texts) {
    sent.text_part_names.push_back(part.name);
    sent.text_part_value_lens.emplace_back(part.name, part.value.size());
  }
  const std::string boundary = make_multipart_boundary();
  auto body = build_multipart_body(boundary, files, texts);
  if (!body) return fail(std::move(body.error()));

  sent.sent_content_type = "multipart/form-data; boundary=" + boundary;
  // The length has to be taken here, since the bytes move into the request further down.
  sent.sent_body_len = body->bytes.size();
  sent.decoded_body_len = body->decoded_file_len;
  sent.file_part_lens = std::move(body->file_part_lens);
  log::info(kHttpPostTarget, "[HttpPostMultipart] POST {} content_type={} body_len={} decoded_file_len={} files={}",
            url, sent.sent_content_type, sent.sent_body_len, sent.decoded_body_len, debug_pairs(sent.file_part_lens));

  platform::HttpTransportRequest& request = prepared.request;
  if (!is_valid_header_value(sent.sent_content_type))
    return fail("http_post_multipart: content-type: failed to parse header value");
  // The transport adds Content-Length from the body, which is sent_body_len.
  request.headers.emplace_back("content-type", sent.sent_content_type);
  // The generated content-type is already in the list; for multipart the caller's own is skipped,
  // so the boundary named there keeps matching the body.
  if (auto applied = apply_caller_headers(PostCommand::multipart, headers, request.headers); !applied)
    return fail(applied.error());
  request.method = "POST";
  request.url = std::string(url);
  request.body = std::move(body->bytes);
  request.timeout = kTimeout;
  request.timeout_scope = platform::HttpTransportRequest::TimeoutScope::whole_exchange;
  request.max_redirects = kMaxRedirects;
  return prepared;
}

Result<HttpPostResponse> finish_http_post_multipart(
    PreparedMultipart prepared, std::expected<platform::HttpTransportResponse, platform::HttpTransportError> outcome) {
  // On a transport failure the prepared facts are dropped and only the error text is returned.
  if (!outcome) return fail(transport_error_text(PostCommand::multipart, outcome.error()));
  HttpPostResponse response = response_from(std::move(*outcome));
  log::info(kHttpPostTarget, "[HttpPostMultipart] status={}", response.status);
  HttpPostResponse& sent = prepared.sent;
  // response_from fills only what was received, so each sent-side field has to be carried over
  // here or it would stay at its default in the reply.
  response.decoded_body_len = sent.decoded_body_len;
  response.text_part_names = std::move(sent.text_part_names);
  response.text_part_value_lens = std::move(sent.text_part_value_lens);
  response.file_part_lens = std::move(sent.file_part_lens);
  response.sent_content_type = std::move(sent.sent_content_type);
  response.sent_body_len = sent.sent_body_len;
  return response;
}

}  // namespace tovanta::network
