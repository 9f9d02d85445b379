#pragma once
// What a command answers: a JSON value (sorted or in declared key order) or raw bytes, and the handle that carries
// exactly one answer back to the calling page.

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tovanta::ipc {

using Bytes = std::vector<std::uint8_t>;

class Reply;

// A JSON reply as the page bridge carries it. Byte arrays in it (binary values) cross as Base64 and the page's
// transport makes byte arrays of them again: "json+bytes" with {"value":<the reply's JSON, a Base64 text in place of
// each byte array>,"bytes":<the path of each, core/json_bytes.h>}; every other reply is "json" with its text.
struct PageReplyText {
  std::string_view kind;
  std::string data;
};

// A JSON document already written out: for large replies (a byte array of a whole file) that would cost one JSON
// value per element if built as a Json first. The writer vouches that the text is valid JSON.
struct JsonText {
  std::string text;
};

// A value other than the reply kinds themselves that nlohmann-json can represent.
template <class T>
concept ConvertsToJson =
    !std::same_as<std::remove_cvref_t<T>, Reply> && !std::same_as<std::remove_cvref_t<T>, Json> &&
    !std::same_as<std::remove_cvref_t<T>, OrderedJson> && !std::same_as<std::remove_cvref_t<T>, Bytes> &&
    !std::same_as<std::remove_cvref_t<T>, JsonText> && std::is_constructible_v<Json, T>;

class Reply {
 public:
  Reply() = default;  // JSON null: the answer of a command without a result
  Reply(Json value) : value_(std::move(value)) {}
  Reply(OrderedJson value) : value_(std::move(value)) {}
  Reply(Bytes bytes) : value_(std::move(bytes)) {}
  Reply(JsonText text) : value_(std::move(text)) {}
  // Anything else that converts to JSON: texts, numbers, booleans, records with a to_json.
  template <ConvertsToJson T>
  Reply(T&& value) : value_(Json(std::forward<T>(value))) {}
  // An absent value replies null.
  template <class T>
  Reply(std::optional<T> value) : Reply(value ? Reply(std::move(*value)) : Reply()) {}

  bool is_bytes() const { return std::holds_alternative<Bytes>(value_); }
  const Bytes& bytes() const { return std::get<Bytes>(value_); }
  // The JSON text of a JSON reply (keys in the order the value holds them); empty for a bytes reply.
  std::string json_text() const;
  // A JSON reply in the page bridge's form (above); empty data for a bytes reply.
  PageReplyText page_text() const;

  const std::variant<Json, OrderedJson, Bytes, JsonText>& value() const { return value_; }

 private:
  std::variant<Json, OrderedJson, Bytes, JsonText> value_;
};

// The outcome of one request: the reply, or the rejection text.
using Outcome = Result<Reply>;

// Carries the one answer of one request back to its page. Filled in by the shell with a function that may be
// called from any thread, at most once. Move-only; only the first answer counts, later ones are ignored. A handle
// dropped unanswered rejects the call, so a page never waits for ever.
class ReplyHandle {
 public:
  using Send = std::function<void(Outcome)>;

  ReplyHandle() = default;
  explicit ReplyHandle(Send send) : send_(std::move(send)) {}
  ReplyHandle(ReplyHandle&& other) noexcept;
  ReplyHandle& operator=(ReplyHandle&& other) noexcept;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle();

  // Returns false (and sends nothing) when the call was answered before.
  bool send(Outcome outcome);
  bool resolve(Reply reply) { return send(std::move(reply)); }
  bool reject(std::string error) { return send(fail(std::move(error))); }
  bool answered() const { return answered_; }

  // Names the command in the text sent by a handle dropped unanswered.
  void set_command(std::string_view command) { command_ = command; }

 private:
  void abandon();

  Send send_;
  bool answered_ = false;
  std::string_view command_;  // a name from the command table
};

}  // namespace tovanta::ipc
