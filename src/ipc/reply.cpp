/*
 * Writes replies out as JSON text and delivers each answer through a handle that can be used once.
 * A ReplyHandle passes from unanswered to answered in send(), and moving it hands that duty to the
 * new handle. Destroying or overwriting an unanswered handle goes through abandon(), which sends a
 * rejection by the same route.
 */
#include "ipc/reply.h"

#include <fmt/format.h>

#include "core/json_bytes.h"
#include "core/log.h"

namespace tovanta::ipc {
namespace {

constexpr std::string_view kReplyTarget = "Tovanta::app::ipc";

}  // namespace

std::string Reply::json_text() const {
  if (const auto* sorted = std::get_if<Json>(&value_)) return tovanta::json_text(*sorted);
  if (const auto* ordered = std::get_if<OrderedJson>(&value_)) return tovanta::json_text(*ordered);
  if (const auto* text = std::get_if<JsonText>(&value_)) return text->text;
  return {};
}

namespace {

template <class BasicJson>
PageReplyText page_text_of(const BasicJson& value) {
  // Without binary values the plain text is enough; the wrapped form is built only when there are
  // byte arrays to restore.
  if (!json::contains_binary(value)) return {"json", tovanta::json_text(value)};
  auto [text, paths] = json::text_with_base64_bytes(value);
  // Both parts are already JSON text, so they are joined as they are, without quoting or escaping.
  return {"json+bytes", R"({"value":)" + text + R"(,"bytes":)" + paths + "}"};
}

}  // namespace

PageReplyText Reply::page_text() const {
  if (const auto* sorted = std::get_if<Json>(&value_)) return page_text_of(*sorted);
  if (const auto* ordered = std::get_if<OrderedJson>(&value_)) return page_text_of(*ordered);
  if (const auto* text = std::get_if<JsonText>(&value_)) return {"json", text->text};
  return {"json", {}};
}

ReplyHandle::ReplyHandle(ReplyHandle&& other) noexcept
    : send_(std::move(other.send_)), answered_(other.answered_), command_(other.command_) {
  // A moved-from std::function has an unspecified state, so it is cleared, and the source is
  // marked answered to keep its destructor from sending a rejection.
  other.send_ = nullptr;
  other.answered_ = true;
}

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
  if (this != &other) {
    // The call this handle still owes an answer is rejected before the new one takes its place.
    abandon();
    send_ = std::move(other.send_);
    answered_ = other.answered_;
    command_ = other.command_;
    other.send_ = nullptr;
    other.answered_ = true;
  }
  return *this;
}

ReplyHandle::~ReplyHandle() { abandon(); }

bool ReplyHandle::send(Outcome outcome) {
  if (answered_) return false;
  // Set before the function is called, so a nested or later send() on this handle returns false.
  answered_ = true;
  if (!send_) return false;
  // Moved to a local so that the function and what it captured are released when this call ends.
  auto send = std::move(send_);
  send_ = nullptr;
  try {
    send(std::move(outcome));
  } catch (const std::exception& e) {
    log::error(kReplyTarget, "sending the reply failed: {}", e.what());
  }
  // A send function that threw still counts as the one answer, and no second attempt is made.
  return true;
}

void ReplyHandle::abandon() {
  // A default-constructed handle has no function and nobody waiting, so it ends silently.
  if (answered_ || !send_) return;
  const std::string text = command_.empty() ? std::string("IPC request ended without a reply")
                                            : fmt::format("command {} ended without a reply", command_);
  log::error(kReplyTarget, "{}", text);
  send(fail(text));
}

}  // namespace tovanta::ipc
